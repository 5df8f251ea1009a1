#pragma once

#include "bench/perf/Figure.h"

#include <vector>

class BenchServer;
class QProcessEnvironment;

// The admission office's bulk work over TLS as deployed, each beside a reference in the same run:
// what a results preview does to the candidates' registrations, the results import beside a Python
// script making the same updates, the server's memory during it, and the XLSX export beside a C
// program on libxlsxwriter.
class ImportFigures
{
public:
    // The staff account the figures sign in with; added to a started server.
    static bool addStaff(BenchServer& server);

    // The slowest of 60 registrations while previews of a 5,000-line results file run back to back,
    // beside the slowest of 60 with none, on a 10,000-row table: SQLite, or PostgreSQL (the
    // cluster of scripts/with-postgres.sh, made durable for the figure).
    static Figure previewWait(bool postgres, int rounds);
    // A 100,000-line results import through the staff route, beside python3 doing the same updates
    // and audit lines in one transaction on a copy of the database; then the server's peak memory
    // during the import and what it keeps afterwards, per 100,000 lines, beside the file's size.
    static std::vector<Figure> import(BenchServer& server, int rounds);
    // The console's sign-in up to its list of the whole table on screen, beside the candidate
    // client's Open of the same rows, both in bench_staff_list on the display `display` gives.
    static Figure staffList(BenchServer& server, const QProcessEnvironment& display, int rounds);
    // The XLSX export of the table through the staff route, beside a C program writing the same
    // columns from a copy of the SQLite file with libxlsxwriter in constant_memory mode.
    static Figure xlsxExport(BenchServer& server, int rounds);
};
