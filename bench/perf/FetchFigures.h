#pragma once

#include "bench/perf/Figure.h"

class BenchServer;

// The table's fetch: its latency under load beside nginx serving the same bytes, a client's Open
// right after a write beside the sqlite3 shell reading the same rows, and the bytes it takes.
class FetchFigures
{
public:
    static Figure loadedLatency(const BenchServer& server, int rounds);
    static Figure openAfterWrite(const BenchServer& server, int rounds);
    static Figure wireBytes(const BenchServer& server);
};
