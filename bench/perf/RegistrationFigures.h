#pragma once

#include "bench/perf/Figure.h"

// Registrations per second with 16 clients at once, each one registration per apply over its own
// TLS connection, beside 16 processes of the database's own shell, each one durable single-row
// INSERT per transaction into a table of the same schema.
class RegistrationFigures
{
public:
    static Figure sqlite(int rounds);
    // Needs the throwaway cluster of scripts/with-postgres.sh.
    static Figure postgres(int rounds);
    // The same through the web front's pages: 16 browsers at once, each one candidate's journey
    // from the consent to the submit after the other (bench_web's load generator).
    static Figure webSqlite(int rounds);
    static Figure webPostgres(int rounds);
};
