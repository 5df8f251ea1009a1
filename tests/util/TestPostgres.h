#pragma once

#include <QMap>
#include <QString>

// A private schema in the throwaway cluster that scripts/with-postgres.sh (run by ./test) names in
// TALENTREG_TEST_PG; dropped with everything in it when the fixture goes. Only tests read that
// variable. Tests call TALENTREG_REQUIRE_POSTGRES() first: without a cluster they skip, except
// under CI, where a missing cluster fails.
class TestPostgres
{
public:
    TestPostgres();
    ~TestPostgres();

    TestPostgres(const TestPostgres&) = delete;
    TestPostgres& operator=(const TestPostgres&) = delete;

    static bool available();
    static bool required();

    bool isValid() const { return !m_schema.isEmpty(); }
    // The cluster's connection string, with the schema first in the search path.
    QString connectionString() const;
    // INI keys for TestServer that put the server on this schema.
    QMap<QString, QString> serverSettings() const;
    // Runs one statement (no parameters; test setup only); false and a warning on failure.
    bool exec(const QString& sql) const;
    // Ends every session on this schema, as a restart of the database would.
    bool dropSessions() const;

private:
    QString m_schema;
};

#define TALENTREG_REQUIRE_POSTGRES()                                                                         \
    do {                                                                                                     \
        if (!TestPostgres::available()) {                                                                    \
            if (TestPostgres::required())                                                                    \
                QFAIL("TALENTREG_TEST_PG is not set: run the tests through ./test or "                       \
                      "scripts/with-postgres.sh");                                                           \
            QSKIP("no PostgreSQL: TALENTREG_TEST_PG is not set (./test sets it)");                           \
        }                                                                                                    \
    } while (false)
