#pragma once

#include "base/net/HttpTransport.h"
#include "tests/util/TestServer.h"

#include <QMap>
#include <QString>

#include <string>

// The real server over TLS, as deployed, on a demo table of a given size. Its answers are fetched
// here too, by the plain HTTP client the references are compared with.
class BenchServer
{
public:
    explicit BenchServer(int rows, QMap<QString, QString> settings = {});

    bool start(QString* error);
    TestServer& server() { return m_server; }
    const TestServer& server() const { return m_server; }
    HttpTransport::Endpoint endpoint() const;
    int rows() const { return m_rows; }
    QString privateKeyPath() const;
    static QString rowsPath(); // "/datasnap/TServerMethods1/DataSetProvider1/rows"
    std::string basicAuthorization() const;

    struct Answer
    {
        int status = 0;
        std::string body;
        std::string contentEncoding;
    };
    // One GET of the row set, compressed when asked; the body as it came over the wire.
    Answer fetchRows(bool zstd) const;

private:
    TestServer m_server;
    int m_rows;
};
