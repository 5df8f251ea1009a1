/*
 * Gives each fixture its own schema on the cluster named in TALENTREG_TEST_PG. The constructor
 * creates "test_" plus 16 random hex digits, connectionString() scopes later sessions to that
 * schema through search_path and application_name, and the destructor drops it with CASCADE. Every
 * statement runs on a fresh connection that execOn opens and closes.
 */
#include "tests/util/TestPostgres.h"

#include <libpq-fe.h>

#include <QRandomGenerator>
#include <QtGlobal>

namespace {
const char* const Variable = "TALENTREG_TEST_PG";

QString baseConnection()
{
    return qEnvironmentVariable(Variable);
}

bool execOn(const QString& connection, const QString& sql)
{
    // A new connection per call, so no session outlives its statement; failures are logged and
    // return false.
    PGconn* conn = PQconnectdb(connection.toUtf8().constData());
    // DROP SCHEMA ... CASCADE lists what it drops.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (!ok) {
        qWarning("TestPostgres: cannot connect: %s", PQerrorMessage(conn));
    } else {
        PGresult* r = PQexec(conn, sql.toUtf8().constData());
        // Tuples are accepted too, since dropSessions() runs a SELECT.
        ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        if (!ok)
            qWarning("TestPostgres: %s: %s", qPrintable(sql), PQresultErrorMessage(r));
        PQclear(r);
    }
    PQfinish(conn);
    return ok;
}
} // namespace

bool TestPostgres::available()
{
    return !baseConnection().isEmpty();
}

bool TestPostgres::required()
{
    const QString ci = qEnvironmentVariable("CI").toLower();
    // Any non-empty CI value other than "false" or "0", in any letter case, counts as running
    // under CI.
    return !ci.isEmpty() && ci != QLatin1String("false") && ci != QLatin1String("0");
}

TestPostgres::TestPostgres()
{
    if (!available())
        return;
    const QString schema =
        QStringLiteral("test_%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    // m_schema stays empty on failure, so isValid() is false and the destructor drops nothing.
    if (execOn(baseConnection(), QStringLiteral("CREATE SCHEMA %1").arg(schema)))
        m_schema = schema;
}

TestPostgres::~TestPostgres()
{
    if (isValid())
        execOn(baseConnection(), QStringLiteral("DROP SCHEMA %1 CASCADE").arg(m_schema));
}

QString TestPostgres::connectionString() const
{
    // The schema's name as application_name picks this fixture's sessions out of pg_stat_activity.
    return baseConnection() +
           QStringLiteral(" options='-c search_path=%1' application_name=%1").arg(m_schema);
}

QMap<QString, QString> TestPostgres::serverSettings() const
{
    return {{QStringLiteral("database/backend"), QStringLiteral("postgresql")},
            {QStringLiteral("database/postgresql"), connectionString()}};
}

bool TestPostgres::exec(const QString& sql) const
{
    return execOn(connectionString(), sql);
}

bool TestPostgres::dropSessions() const
{
    // Runs on the base connection, and the pid test keeps the issuing session out of its own
    // sweep.
    return execOn(baseConnection(),
                  QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                 "WHERE application_name = '%1' AND pid <> pg_backend_pid()")
                      .arg(m_schema));
}
