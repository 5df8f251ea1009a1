#pragma once

#include <QString>

#include <string>

// wrk, the HTTP load generator, against one URL: a fixed number of kept connections for a while.
class Wrk
{
public:
    // The 99th percentile of the latency in milliseconds, or a negative value with `error` set.
    static double p99Ms(const QString& url, const std::string& authorization, int connections, int seconds,
                        QString* error);

    struct Result
    {
        double requestsPerSecond = -1;
        double p99Ms = -1;
    };
    // A Lua script's lines set the request (wrk.method, wrk.body, wrk.headers); every answer must
    // have the status `expected`, else the error says how many did not.
    static Result run(const QString& url, const QByteArray& script, int expected, int connections,
                      int seconds, QString* error);

private:
    static double p99Of(const QString& wrkOutput, QString* error);
};
