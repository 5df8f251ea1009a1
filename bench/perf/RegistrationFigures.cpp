/*
 * Measures registrations per second of the server against reference database shells that insert
 * the same rows. Each public function builds a Figure, starts the server or servers and an empty
 * reference table (an SQLite file or a second PostgreSQL database), then hands Figure::interleave
 * two measuring callbacks. Each callback advances its own counter, captured by reference, so every
 * round registers fresh numbers and never repeats a unique kh. In every measurement the processes
 * are started and connected before the clock starts, told to go, and timed until the last one
 * reports done.
 */
#include "bench/perf/RegistrationFigures.h"

#include "bench/perf/BenchClient.h"
#include "bench/perf/BenchServer.h"
#include "tests/util/DieWithTest.h"
#include "tests/util/TestPostgres.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <vector>

namespace {
// 16 clients of 100 each make 1600 registrations per round for the figures with a fixed client
// count.
constexpr int Clients = 16;
constexpr int PerClient = 100;
constexpr int TableRows = 1000;
// Registrations of one side in one round of the figures by client count: about as many whatever the
// count, so that 256 clients take no longer than 16.
constexpr int PerRound = 1600;

// The registration columns of the server's table, as the shells insert them.
QByteArray insertStatement(qint64 number)
{
    char kh[16];
    // The kh is "2019" followed by the number modulo 100000000 padded to 8 digits, so 42 gives
    // "201900000042": 12 characters and the terminator, which fit in 16. Numbers 100000000 apart
    // give the same kh.
    std::snprintf(kh, sizeof kh, "2019%08lld", number % 100000000);
    // Only kh and the last three digits of sfz vary between rows. For number 1234, the sfz digits
    // are "234".
    return QStringLiteral(
               "INSERT INTO candidates (kh, sfz, studentname, school, tel, addr, zhuanye, sex) VALUES "
               "('%1', '11010520030115%2X', '王小明', '霁川市第一中学', '13800138000', "
               "'霁川市河东区解放路12号', '篮球        ', '男');\n")
        .arg(QString::fromLatin1(kh))
        .arg(number % 1000, 3, 10, QLatin1Char('0'))
        .toUtf8();
}

// Our clients, each with its own connection, spread over the servers in turn, started and connected
// before the clock starts.
double oursPerSecond(const std::vector<const BenchServer*>& servers, int clients, int perClient, qint64& next,
                     QString* error)
{
    // The processes are owned here, so every early return destroys all the clients started so far.
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < clients; ++i) {
        auto child = std::make_unique<QProcess>();
        // Clients go to the servers in turn: with 3 servers, client 4 goes to server 1. The list
        // of servers must not be empty.
        const BenchServer& server = *servers[std::size_t(i) % servers.size()];
        if (!BenchClient::start(*child, QStringLiteral("--register"),
                                BenchClient::handOver(server.endpoint(), next, perClient))) {
            *error = QStringLiteral("a client did not start");
            return -1;
        }
        // Each client gets its own block of perClient numbers starting at next, so no two clients
        // register the same kh.
        next += perClient;
        children.push_back(std::move(child));
        // A few at a time connected before the next start, so that many starting at once do not
        // keep each other's handshakes past the server's limit.
        constexpr int Batch = 16;
        // After every 16th start, and after the last one, the loop waits for that batch to say
        // "ready".
        if (children.size() % Batch == 0 || i + 1 == clients) {
            // The first index of the current batch is (size - 1) / 16 * 16. With 20 clients the
            // last pass checks 16 to 19; at size 16 it checks 0 to 15.
            for (std::size_t k = (children.size() - 1) / Batch * Batch; k < children.size(); ++k) {
                if (BenchClient::readLine(*children[k], 60000) != "ready") {
                    *error = QStringLiteral("a client did not connect");
                    return -1;
                }
            }
        }
    }
    // The clock starts only once every client is connected, so connecting and the TLS handshakes
    // are not timed.
    QElapsedTimer timer;
    timer.start();
    // Every client gets "go" before any "done" is read, so all of them run at once.
    for (auto& child : children)
        child->write("go\n");
    for (auto& child : children) {
        if (BenchClient::readLine(*child, 300000) != "done") {
            *error = QStringLiteral("a client failed");
            return -1;
        }
    }
    // The time is taken at the last "done", before waiting for the exits, so shutting down is not
    // counted.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    for (auto& child : children)
        child->waitForFinished(10000);
    // For example, 16 clients × 100 in 2 s gives 800 per second.
    return clients * perClient / seconds;
}

// The fixed figure: 16 clients of 100 registrations, all on the one server.
double oursPerSecond(const BenchServer& server, qint64& next, QString* error)
{
    return oursPerSecond({&server}, Clients, PerClient, next, error);
}

// The shells, started and waiting on their input before the clock starts.
double shellsPerSecond(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                       const QByteArray& preamble, int clients, int perClient, qint64& next, QString* error)
{
    std::vector<std::unique_ptr<QProcess>> shells;
    // The scripts are built before the clock starts, so generating the SQL is not timed. Each is
    // the preamble followed by perClient inserts with consecutive numbers.
    std::vector<QByteArray> scripts;
    for (int i = 0; i < clients; ++i) {
        QByteArray script = preamble;
        for (int k = 0; k < perClient; ++k)
            script += insertStatement(next++);
        scripts.push_back(script);
        auto shell = std::make_unique<QProcess>();
        shell->setProcessEnvironment(env);
        // Standard output goes to the null device so a full pipe cannot stall a shell. Standard
        // error stays readable for the failure message.
        shell->setStandardOutputFile(QProcess::nullDevice());
        dieWithTest(*shell);
        shell->start(program, arguments);
        if (!shell->waitForStarted(10000)) {
            *error = QStringLiteral("cannot run %1").arg(program);
            return -1;
        }
        shells.push_back(std::move(shell));
    }
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < clients; ++i) {
        // Closing the write channel gives the shell end of input, so it exits after its last
        // statement. Its exit is therefore part of the timed span.
        shells[std::size_t(i)]->write(scripts[std::size_t(i)]);
        shells[std::size_t(i)]->closeWriteChannel();
    }
    for (auto& shell : shells) {
        // Any shell that times out or exits non-zero fails the whole measurement with that shell's
        // standard error.
        if (!shell->waitForFinished(300000) || shell->exitCode() != 0) {
            *error = QStringLiteral("%1 failed: %2")
                         .arg(program, QString::fromLocal8Bit(shell->readAllStandardError()));
            return -1;
        }
    }
    // For example, 1600 rows in 4 s give 400 per second.
    return clients * perClient / (double(timer.nsecsElapsed()) / 1e9);
}

// 16 browsers at once through the web front's pages (bench_web's load generator), each registering
// one candidate after the other over its own kept TLS connection: start page, consent, the three
// pages, check, submit.
constexpr int WebEach = 25;

// The rate comes from the load generator's own reported seconds, not a clock kept here.
double webPerSecond(const TestServer& server, qint64& next, QString* error)
{
    QProcess load;
    dieWithTest(load);
    load.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    load.start(QStringLiteral(BENCH_WEB_EXE),
               {QStringLiteral("load"), QStringLiteral("--port"), QString::number(server.webPort()),
                QStringLiteral("--ca"), QDir(server.dir()).filePath(QStringLiteral("talentreg-web.crt")),
                QStringLiteral("--browsers"), QString::number(Clients), QStringLiteral("--each"),
                QString::number(WebEach), QStringLiteral("--register-only"), QStringLiteral("--first"),
                QString::number(next)});
    // Advanced by 16 × 25 = 400 before the run is checked, so a failed run's numbers are never
    // handed out again.
    next += Clients * WebEach;
    if (!load.waitForFinished(600000) || load.exitCode() != 0) {
        *error = QStringLiteral("the load generator failed");
        return -1;
    }
    const QString out = QString::fromUtf8(load.readAllStandardOutput());
    // The output must hold "load: seconds S registered N", and N must be exactly 400. Fewer
    // registrations fail the measurement.
    const auto m = QRegularExpression(QStringLiteral("load: seconds ([0-9.]+) registered (\\d+)")).match(out);
    if (!m.hasMatch() || m.captured(2).toInt() != Clients * WebEach) {
        *error = QStringLiteral("registrations through the web failed: %1").arg(out);
        return -1;
    }
    // For example, 400 registrations in 2.5 s give 160 per second.
    return m.captured(2).toDouble() / m.captured(1).toDouble();
}

// The web front's settings for the figures: its pages on, registrations from the 16 addresses
// not held up by the hourly limit meant for the public.
QMap<QString, QString> withWeb(QMap<QString, QString> settings)
{
    // The settings are taken by value, so the caller's map is unchanged. These three keys are
    // added or overwritten.
    settings.insert(QStringLiteral("web/enabled"), QStringLiteral("true"));
    settings.insert(QStringLiteral("web/registrationsPerHour"), QStringLiteral("1000000"));
    settings.insert(QStringLiteral("rules/requiredFields"), QStringLiteral("KH,studentname,sfz,zhuanye"));
    return settings;
}

// Opens a connection for this one statement and closes it again. Only PGRES_COMMAND_OK counts as
// success, so a statement that returns rows is reported as a failure.
bool exec(const QString& connection, const QString& sql, QString* error)
{
    PGconn* conn = PQconnectdb(connection.toUtf8().constData());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
        PGresult* r = PQexec(conn, sql.toUtf8().constData());
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok)
            *error = QString::fromUtf8(PQresultErrorMessage(r));
        PQclear(r);
    } else {
        *error = QString::fromUtf8(PQerrorMessage(conn));
    }
    PQfinish(conn);
    return ok;
}

// psql reads the account from libpq's variables, which only this user can see, never from its
// command line.
QProcessEnvironment libpqEnvironment(const QString& connection)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each parsed option that has a value and a libpq environment variable is copied over the
    // system environment. If the string does not parse, the list is null, the loop does not run
    // and the environment stays as it was.
    PQconninfoOption* options = PQconninfoParse(connection.toUtf8().constData(), nullptr);
    for (PQconninfoOption* o = options; o && o->keyword; ++o) {
        if (o->val && o->envvar)
            env.insert(QString::fromLatin1(o->envvar), QString::fromUtf8(o->val));
    }
    PQconninfoFree(options);
    return env;
}
} // namespace

namespace {
bool createSqliteReference(const QString& file)
{
    // The reference's table: the server's columns and key, durable as the server's (WAL, FULL).
    QProcess create;
    // The sqlite3 shell creates the file. If sqlite3 cannot be run, the wait fails and the
    // function returns false.
    create.start(QStringLiteral("sqlite3"), {file});
    create.write("PRAGMA journal_mode=WAL;\n"
                 "CREATE TABLE candidates (id INTEGER PRIMARY KEY, KH TEXT NOT NULL UNIQUE, sfz TEXT, "
                 "studentname TEXT, school TEXT, tel TEXT, addr TEXT, zhuanye TEXT, ceshih TEXT, sex TEXT, "
                 "kc TEXT, zkcj TEXT, ceshihege TEXT, photo TEXT);\n");
    create.closeWriteChannel();
    return create.waitForFinished(30000) && create.exitCode() == 0;
}

// With .timeout, the 16 concurrent shells wait up to 60 s for each other's write lock instead of
// failing at once. synchronous=FULL applies per connection, so each shell sets it in its own
// preamble.
double sqliteShells(const QString& file, qint64& next, QString* error)
{
    return shellsPerSecond(QStringLiteral("sqlite3"), {file}, QProcessEnvironment::systemEnvironment(),
                           ".timeout 60000\nPRAGMA synchronous=FULL;\n", Clients, PerClient, next, error);
}

double psqlShells(const QProcessEnvironment& env, int clients, int perClient, qint64& next, QString* error)
{
    // -X skips the user's psqlrc and -q quiets the output. ON_ERROR_STOP makes a failed INSERT end
    // psql with a non-zero exit, which fails the round. With an empty preamble, each INSERT runs
    // in its own transaction.
    return shellsPerSecond(
        QStringLiteral("psql"),
        {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1")},
        env, "", clients, perClient, next, error);
}

// Created in the reference database only, after the server has started on its own database.
const QString PgReferenceTable =
    QStringLiteral("CREATE TABLE candidates (id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                   "kh text NOT NULL UNIQUE, sfz text, studentname text, school text, tel text, "
                   "addr text, zhuanye text, ceshih text, sex text, kc text, zkcj text, ceshihege text, "
                   "photo text)");
} // namespace

Figure RegistrationFigures::sqlite(int rounds)
{
    Figure f{QStringLiteral("registrations, 16 clients, SQLite"), QStringLiteral("/s")};
    f.target = 0.5;
    f.atMost = false;
    BenchServer server(TableRows);
    QString error;
    if (!server.start(&error)) {
        f.skipped = error;
        return f;
    }
    // The folder lives until the function returns, which is after every round has run against the
    // file.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("reference.sqlite"));
    if (!createSqliteReference(file)) {
        f.skipped = QStringLiteral("sqlite3 failed (Debian package sqlite3)");
        return f;
    }
    // Both counters start at 1: the two sides insert the same numbers, each into its own store.
    qint64 oursNext = 1, referenceNext = 1;
    return Figure::interleave(
        f, rounds, [&](QString* e) { return oursPerSecond(server, oursNext, e); },
        [&](QString* e) { return sqliteShells(file, referenceNext, e); });
}

Figure RegistrationFigures::webSqlite(int rounds)
{
    Figure f{QStringLiteral("registrations through the web, 16 browsers, SQLite"), QStringLiteral("/s")};
    f.target = 0.5;
    f.atMost = false;
    // The server's default settings, with only the web entries of withWeb added.
    TestServer server(withWeb({}));
    if (!server.start() || !server.webPort()) {
        f.skipped = QStringLiteral("the server did not start");
        return f;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("reference.sqlite"));
    if (!createSqliteReference(file)) {
        f.skipped = QStringLiteral("sqlite3 failed (Debian package sqlite3)");
        return f;
    }
    qint64 oursNext = 1, referenceNext = 1;
    return Figure::interleave(
        f, rounds, [&](QString* e) { return webPerSecond(server, oursNext, e); },
        [&](QString* e) { return sqliteShells(file, referenceNext, e); });
}

Figure RegistrationFigures::webPostgres(int rounds)
{
    Figure f{QStringLiteral("registrations through the web, 16 browsers, PostgreSQL"), QStringLiteral("/s")};
    f.target = 0.5;
    f.atMost = false;
    if (!TestPostgres::available()) {
        f.skipped = QStringLiteral("no cluster: run under scripts/with-postgres.sh");
        return f;
    }
    TestPostgres ours;
    TestPostgres reference;
    if (!ours.isValid() || !reference.isValid()) {
        f.skipped = QStringLiteral("no schema in the cluster");
        return f;
    }
    // Our server uses one database of the cluster. The reference shells use the other, so the two
    // tables never meet.
    TestServer server(withWeb(ours.serverSettings()));
    QString error;
    if (!server.start() || !server.webPort()) {
        f.skipped = QStringLiteral("the server did not start");
        return f;
    }
    if (!exec(reference.connectionString(), PgReferenceTable, &error)) {
        f.skipped = error;
        return f;
    }
    const QProcessEnvironment env = libpqEnvironment(reference.connectionString());
    qint64 oursNext = 1, referenceNext = 1;
    return Figure::interleave(
        f, rounds, [&](QString* e) { return webPerSecond(server, oursNext, e); },
        [&](QString* e) { return psqlShells(env, Clients, PerClient, referenceNext, e); });
}

Figure RegistrationFigures::postgres(int rounds, int clients, int servers)
{
    Figure f{QStringLiteral("registrations, %1 clients, %2, PostgreSQL")
                 .arg(clients)
                 .arg(servers == 1 ? QStringLiteral("one server") : QStringLiteral("%1 servers").arg(servers)),
             QStringLiteral("/s")};
    f.target = 0.5;
    f.atMost = false;
    if (!TestPostgres::available()) {
        f.skipped = QStringLiteral("no cluster: run under scripts/with-postgres.sh");
        return f;
    }
    TestPostgres ours;
    TestPostgres reference;
    if (!ours.isValid() || !reference.isValid()) {
        f.skipped = QStringLiteral("no schema in the cluster");
        return f;
    }
    // Every client comes from 127.0.0.1 here, where a deployment's come from as many computers.
    QMap<QString, QString> settings = ours.serverSettings();
    // A limit this high keeps up to the thousands of clients that come from the one loopback
    // address from being turned away.
    settings.insert(QStringLiteral("server/maxConnectionsPerAddress"), QStringLiteral("100000"));
    // Connected until the clock starts, as the shells are.
    settings.insert(QStringLiteral("server/idleTimeoutSeconds"), QStringLiteral("600"));
    std::vector<std::unique_ptr<BenchServer>> running;
    std::vector<const BenchServer*> endpoints;
    QString error;
    for (int i = 0; i < servers; ++i) {
        running.push_back(std::make_unique<BenchServer>(TableRows, settings));
        // Every server after the first calls shareAccountOf with the first server, so all of them
        // run on the one database.
        if (i > 0)
            running.back()->server().shareAccountOf(running.front()->server());
        // If a server fails to start, the servers already started are destroyed with the vector on
        // return.
        if (!running.back()->start(&error)) {
            f.skipped = error;
            return f;
        }
        endpoints.push_back(running.back().get());
    }
    if (!exec(reference.connectionString(), PgReferenceTable, &error)) {
        f.skipped = error;
        return f;
    }
    const QProcessEnvironment env = libpqEnvironment(reference.connectionString());
    // The rounds stay near 1600 registrations whatever the client count: 16 clients give 100 each,
    // 256 give 6, and 1000 give 2, the floor.
    const int perClient = std::max(2, PerRound / clients);
    qint64 oursNext = 1, referenceNext = 1;
    return Figure::interleave(
        f, rounds, [&](QString* e) { return oursPerSecond(endpoints, clients, perClient, oursNext, e); },
        [&](QString* e) { return psqlShells(env, clients, perClient, referenceNext, e); });
}
