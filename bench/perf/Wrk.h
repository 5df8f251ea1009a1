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
};
