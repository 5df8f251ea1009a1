#pragma once

#include "bench/perf/Figure.h"

// Registrations per second with 16 (or more) clients at once, each one registration per apply over its own
// TLS connection, beside 16 processes of the database's own shell, each one durable single-row
// INSERT per transaction into a table of the same schema.
class RegistrationFigures
{
public:
    static Figure sqlite(int rounds);
    // Needs the throwaway cluster of scripts/with-postgres.sh, durable for figures that count
    // (TALENTREG_PG_DURABLE=1). `clients` spread over `servers` of the one database, beside as many shells.
    static Figure postgres(int rounds, int clients, int servers);
    // The same through the web front's pages: 16 browsers at once, each one candidate's journey
    // from the consent to the submit after the other (bench_web's load generator).
    static Figure webSqlite(int rounds);
    static Figure webPostgres(int rounds);
};
