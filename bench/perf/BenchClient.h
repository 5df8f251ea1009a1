#pragma once

#include "base/net/HttpTransport.h"

#include <QByteArray>
#include <QString>

class QProcess;
class TSQLConnection;

// The bench's own client processes, each one a candidate's computer: the same connection, TLS and
// dataset code as the client. The parent hands each its server on stdin (never on the command
// line) and steers it line by line.
class BenchClient
{
public:
    // Child, --register: connects, says "ready", waits for "go", then sends COUNT registrations, one
    // apply each, starting at exam number FIRST; says "done".
    static int runRegistrations();
    // Child, --open: connects; on each "open" line it registers one candidate (a write) and then
    // times the dataset's Open, the first fetch after that write, and prints the milliseconds.
    static int runOpens();

    // Child: what the parent handed over (handOver()).
    struct HandOver
    {
        HttpTransport::Endpoint endpoint;
        qint64 first = 0;
        int count = 0;
    };
    static HandOver readHandOver();
    // The dataset of a candidate's computer on that connection, as the data module sets it up.
    static void configure(TSQLConnection& connection, const HttpTransport::Endpoint& endpoint);

    // Parent: what a child reads first.
    static QByteArray handOver(const HttpTransport::Endpoint& endpoint, qint64 firstNumber, int count);
    // Parent: starts this program in a child mode and hands it the server.
    static bool start(QProcess& child, const QString& mode, const QByteArray& handOver);
    static QByteArray readLine(QProcess& child, int timeoutMs);

    // The change log of one registration, as the registration form sends it.
    static std::string registration(qint64 number);
};
