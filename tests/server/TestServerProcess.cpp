// The real talentreg-server over loopback: what only the socket layer and the process show.
#include "base/rules/IdentityNumber.h"
#include "base/wire/RowSet.h"
#include "tests/util/DieWithTest.h"
#include "tests/util/DroppingProxy.h"
#include "tests/util/TestPostgres.h"
#include "tests/util/TestServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTcpSocket>
#include <QtTest>

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <latch>
#include <mutex>
#include <thread>

using nlohmann::json;

namespace {
const std::string Prefix = "/datasnap/TServerMethods1/DataSetProvider1/";

// Each call builds a fresh client that carries the test server's account. The 10-second read
// timeout makes a hung server fail the request instead of blocking the test. Threads below build
// their own client this way, so no client object is shared between them.
std::unique_ptr<httplib::Client> client(const TestServer& server)
{
    auto c = std::make_unique<httplib::Client>(server.host().toStdString(), server.port());
    c->set_basic_auth(server.user().toStdString(), server.password().toStdString());
    c->set_read_timeout(10, 0);
    return c;
}

// Any transport failure or non-200 status throws, and QtTest then reports the running slot as
// failed. Callers can use the result directly without checking it first.
wire::RowSet fetchRows(const TestServer& server)
{
    const auto res = client(server)->Get((Prefix + "rows").c_str());
    if (!res || res->status != 200)
        throw std::runtime_error("rows not served");
    return wire::RowSet::decode(res->body);
}

// Builds one insert change per number, each with the KH and a fixed student name. The error budget
// is 0 for a single number and -1 for a batch, so batches and single inserts reach the server with
// different maxErrors values.
json applyInserts(httplib::Client& c, const std::vector<std::string>& numbers)
{
    json changes = json::array();
    for (const std::string& kh : numbers)
        changes.push_back({{"kind", "insert"}, {"values", {{"KH", kh}, {"studentname", "李雷"}}}});
    const json log = {{"maxErrors", numbers.size() == 1 ? 0 : -1}, {"changes", changes}};
    const auto res = c.Post((Prefix + "apply").c_str(), log.dump(), "application/json");
    // A null json stands for "no usable answer", whether the transport failed or the status was
    // not 200. Concurrent callers check is_null before indexing into the result.
    if (!res || res->status != 200)
        return json();
    return json::parse(res->body);
}

json applyInsert(httplib::Client& c, const std::string& kh)
{
    return applyInserts(c, {kh});
}

// Column 1 is the column the demo test checks as a 12-digit exam number, so every KH lookup in
// this file scans it. The scan is linear and stops at the first match.
bool hasKh(const wire::RowSet& rs, std::string_view kh)
{
    for (std::size_t r = 0; r < rs.rowCount(); ++r) {
        if (rs.value(r, 1) == kh)
            return true;
    }
    return false;
}

// Reads one answer's head (and Content-Length body) from a socket already written to.
QByteArray readAnswer(QTcpSocket& socket, int ms)
{
    // The loop appends whatever arrives, and after each read checks whether a full head plus its
    // declared body is present.
    QByteArray got;
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        // Nothing is returned until the blank line ending the head has arrived. Only then is a
        // Content-Length looked for, case-insensitively, through a lowercased copy.
        const qsizetype end = got.indexOf("\r\n\r\n");
        if (end >= 0) {
            const qsizetype at = got.toLower().indexOf("content-length:");
            // 15 is the length of "content-length:". For example, with a head ending at index e
            // and "Content-Length: 5", the answer is complete once e + 4 + 5 bytes are in. A head
            // without the header counts as having a body of length 0.
            const qsizetype length =
                at >= 0 ? got.mid(at + 15, got.indexOf("\r\n", at) - at - 15).trimmed().toLongLong() : 0;
            if (got.size() >= end + 4 + length)
                return got.left(end + 4 + length);
        }
        // If no bytes come for 50 ms and the peer has gone, the loop stops. What was gathered so
        // far, possibly nothing, is returned, and the callers' startsWith checks then fail on it.
        if (!socket.waitForReadyRead(50) && socket.state() != QAbstractSocket::ConnectedState)
            break;
        got += socket.readAll();
    }
    return got;
}

// Sends raw bytes and reads one response (headers and Content-Length body).
QByteArray rawExchange(const TestServer& server, const QByteArray& request)
{
    // A connection that is not made within 5 seconds yields an empty answer, which every caller's
    // status check rejects.
    QTcpSocket socket;
    socket.connectToHost(server.host(), server.port());
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    socket.flush();
    return readAnswer(socket, 10000);
}

// Ends with CRLF so it can be spliced between other header lines of a hand-built request.
QByteArray authorization(const TestServer& server)
{
    return "Authorization: Basic " +
           (server.user() + QLatin1Char(':') + server.password()).toUtf8().toBase64() + "\r\n";
}

// Runs the server executable once as a command-line tool and waits up to 60 seconds for it to
// finish.
int runServer(const QStringList& args, QByteArray* err = nullptr, const QByteArray& input = {},
              QByteArray* out = nullptr)
{
    QProcess p;
    dieWithTest(p);
    p.start(TestServer::serverExecutable(), args);
    p.waitForStarted();
    // Closing stdin after writing the input gives the process end-of-file, so a command reading
    // its input does not wait forever.
    p.write(input);
    p.closeWriteChannel();
    // A process still running after the limit is killed and reported as -1, the same value as a
    // crash.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (err)
        *err = p.readAllStandardError();
    if (out)
        *out = p.readAllStandardOutput();
    // The exit code is trusted only for a normal exit; a crash also yields -1.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Each _data slot calls this, so every backend-parameterised test runs once per row.
// BACKEND_SETTINGS reads the row name.
void addBackends()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

// The server settings of the row's backend; a PostgreSQL row gets a schema of its own in `postgres`.
#define BACKEND_SETTINGS(postgres, settings)                                                                 \
    QFETCH(QString, backend);                                                                                \
    std::unique_ptr<TestPostgres> postgres;                                                                  \
    QMap<QString, QString> settings;                                                                         \
    if (backend == QLatin1String("postgresql")) {                                                            \
        TALENTREG_REQUIRE_POSTGRES();                                                                        \
        postgres = std::make_unique<TestPostgres>();                                                         \
        QVERIFY(postgres->isValid());                                                                        \
        settings = postgres->serverSettings();                                                               \
    }

// The exam numbers in a SQLite file, read as any other program would.
QSet<QString> examNumbersIn(const QString& fileName, QString* journalMode = nullptr)
{
    QSet<QString> numbers;
    // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed before
    // throwing.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(fileName.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + fileName.toStdString());
    }
    // Prepares one statement and calls visit with the text of column 0 for each result row. The
    // statement is finalized once stepping stops.
    auto each = [db](const char* sql, const std::function<void(const char*)>& visit) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        while (sqlite3_step(stmt) == SQLITE_ROW)
            visit(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    };
    std::string check;
    // The integrity result is kept here but judged only after the database is closed, so a throw
    // never leaves the file open. If several rows come back, only the last one is kept.
    each("PRAGMA integrity_check", [&](const char* v) { check = v; });
    if (journalMode)
        each("PRAGMA journal_mode", [&](const char* v) { *journalMode = QString::fromUtf8(v); });
    // These are the numbers the backup test compares with what the writer thread saw answered.
    each("SELECT KH FROM candidates", [&](const char* v) { numbers.insert(QString::fromUtf8(v)); });
    sqlite3_close(db);
    if (check != "ok")
        throw std::runtime_error("integrity check: " + check);
    return numbers;
}
} // namespace

// Every slot starts its own server process through TestServer, or runs the executable as a
// command, and talks to it over loopback or reads its files.
class TestServerProcess : public QObject
{
    Q_OBJECT

private slots:
    void chunkedBodyRefused();
    void overLimitBodyRefusedUnread();
    // Each _data/slot pair below runs its test once for SQLite and once for PostgreSQL.
    void appliedRowSurvivesKill_data() { addBackends(); }
    void appliedRowSurvivesKill();
    void concurrentInsertsOfOneKh_data() { addBackends(); }
    void concurrentInsertsOfOneKh();
    void demoDatabaseAndPhotos_data() { addBackends(); }
    void demoDatabaseAndPhotos();
    void twoServersOneDatabase_data() { addBackends(); }
    void twoServersOneDatabase();
    void postgresPasswordNeverShown();
    void postgresConnectionDropped();
    void backupWhileWriting();
    void backupRefusals();
    void accountStoredAsHashOnly();
    void badSettingsRefused_data();
    void badSettingsRefused();
    void portInUse();
    void slowHeadsGet408_data();
    void slowHeadsGet408();
    void oversizedHeadsRefusedEarly_data();
    void oversizedHeadsRefusedEarly();
    void putWithoutLengthIs405();
    void hostileConnectionsLeaveRoom();
    void connectionCaps();
    void keptConnectionIdleLimit();
    void refusedRequestsKeepOrCloseTheConnection();
    void stopAnswersRequestsInFlight();
    void lostCommitResolvedByKey();
};

void TestServerProcess::chunkedBodyRefused()
{
    TestServer server;
    QVERIFY(server.start());
    const QByteArray body = R"({"maxErrors":0,"changes":[{"kind":"insert","values":{"KH":"201844444444"}}]})";
    // The chunk-size line is the body length in hex, as chunked framing requires. The request
    // therefore stays well-formed and is refused for its encoding, not for broken syntax.
    const QByteArray request = "POST /datasnap/TServerMethods1/DataSetProvider1/apply HTTP/1.1\r\n"
                               "Host: 127.0.0.1\r\n" +
                               authorization(server) +
                               "Content-Type: application/json\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n" +
                               QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
    const QByteArray answer = rawExchange(server, request);
    // 411 is the answer asked for a body sent without a Content-Length.
    QVERIFY2(answer.startsWith("HTTP/1.1 411"), answer.constData());
    QVERIFY(answer.contains("\"error\""));
    // Nothing written, and the server goes on serving.
    QVERIFY(!hasKh(fetchRows(server), "201844444444"));
    // A second number is inserted to show that the refused request left the server able to apply.
    QCOMPARE(applyInsert(*client(server), "201844444445")["results"][0]["status"], json("applied"));
}

void TestServerProcess::overLimitBodyRefusedUnread()
{
    // The 4096-byte limit makes both the 100,000,000-byte claim and the 5,000-byte body below
    // exceed it.
    TestServer server({{QStringLiteral("server/maxBodyBytes"), QStringLiteral("4096")}});
    QVERIFY(server.start());
    // Only the headers go out: the answer must come without the server waiting for the body,
    // whether or not the client waits for "100 Continue".
    for (const QByteArray& expect : {QByteArray(), QByteArray("Expect: 100-continue\r\n")}) {
        // Only the head is sent, never the body. If the server waited for the body, rawExchange
        // would time out and the 413 check would fail.
        const QByteArray request = "POST /datasnap/TServerMethods1/DataSetProvider1/apply HTTP/1.1\r\n"
                                   "Host: 127.0.0.1\r\n" +
                                   authorization(server) + expect +
                                   "Content-Type: application/json\r\n"
                                   "Content-Length: 100000000\r\n\r\n";
        const QByteArray answer = rawExchange(server, request);
        QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.constData());
        // The server's own explanation, sized: refused by its screen, not by the library after reading.
        QVERIFY(answer.contains("\"error\""));
        // A Content-Length on the refusal lets the client read it as a complete answer.
        QVERIFY(answer.toLower().contains("content-length:"));
    }

    // A body a little over the limit, sent whole, is refused as well.
    auto c = client(server);
    // 5000 spaces are 904 bytes over the limit and are not valid JSON. A 413 therefore shows the
    // size check ran before any parsing.
    const std::string big(5000, ' ');
    const auto res = c->Post((Prefix + "apply").c_str(), big, "application/json");
    QVERIFY(res);
    QCOMPARE(res->status, 413);
    // The refused requests wrote nothing; the table is still empty.
    QCOMPARE(fetchRows(server).rowCount(), std::size_t(0));
}

void TestServerProcess::appliedRowSurvivesKill()
{
    // Declares backend, postgres and settings for the current data row. For PostgreSQL it skips
    // the row when no database is available.
    BACKEND_SETTINGS(postgres, settings);
    TestServer server(settings);
    QVERIFY(server.start());
    {
        auto c = client(server);
        const json answer = applyInsert(*c, "201833333333");
        // The row has to be answered as applied before the kill, so a row missing afterwards would
        // mean an acknowledged write was lost.
        QCOMPARE(answer["results"][0]["status"], json("applied"));
    }
    // No chance to flush or close anything.
    const quint16 port = server.port();
    server.kill();
    // The restarted process must listen on the port the first one had, because clients are built
    // from server.port().
    QVERIFY(server.start());
    QCOMPARE(server.port(), port);
    const wire::RowSet rs = fetchRows(server);
    QCOMPARE(rs.rowCount(), std::size_t(1));
    QVERIFY(hasKh(rs, "201833333333"));
}

void TestServerProcess::concurrentInsertsOfOneKh()
{
    BACKEND_SETTINGS(postgres, settings);
    TestServer server(settings);
    QVERIFY(server.start());
    // The keys "20182222220" + round stay 12 characters only while round is a single digit, so
    // Rounds cannot go above 10.
    constexpr int Rounds = 8;
    for (int round = 0; round < Rounds; ++round) {
        const std::string kh = "20182222220" + std::to_string(round);
        // Each thread writes only its own slot in answers, and the joins below come before any
        // read, so no lock is needed.
        json answers[2];
        std::latch ready(2);
        auto racer = [&](int i) {
            auto c = client(server);
            // The clients are built before the latch, so once both threads are released only the
            // two POSTs are left to race.
            ready.arrive_and_wait();
            answers[i] = applyInsert(*c, kh);
        };
        std::thread a(racer, 0);
        std::thread b(racer, 1);
        a.join();
        b.join();
        int applied = 0;
        for (const json& answer : answers) {
            QVERIFY(!answer.is_null());
            const json& result = answer["results"][0];
            // Exactly one side may win. The loser must be a plain failure whose reason contains
            // the duplicate message the server gives, not a transport error or a second insert.
            if (result["status"] == "applied") {
                ++applied;
            } else {
                QCOMPARE(result["status"], json("failed"));
                QVERIFY(QString::fromStdString(result["reason"].get<std::string>())
                            .contains(QStringLiteral("已被报名")));
            }
        }
        QCOMPARE(applied, 1);
    }
    // One row per round, 8 in all: no duplicate got in and no winning insert was lost.
    QCOMPARE(fetchRows(server).rowCount(), std::size_t(Rounds));
}

void TestServerProcess::demoDatabaseAndPhotos()
{
    BACKEND_SETTINGS(postgres, settings);
    TestServer server(settings);
    // The server is started once and stopped again before create-demo runs against the same config
    // file.
    QVERIFY(server.start());
    server.stop();
    const QStringList demo = {QStringLiteral("create-demo"), QStringLiteral("--config"), server.configPath()};
    QCOMPARE(runServer(demo), 0);
    // A database with candidates is not overwritten by accident.
    QByteArray err;
    // The second run finds candidates already there and must refuse. Its stderr has to name
    // --force, and --force then succeeds.
    QVERIFY(runServer(demo, &err) != 0);
    QVERIFY(QString::fromUtf8(err).contains(QStringLiteral("--force")));
    QCOMPARE(runServer(demo + QStringList{QStringLiteral("--force")}), 0);
    QVERIFY(server.start());

    const wire::RowSet rs = fetchRows(server);
    // The demo data set is not a fixed size; only bounds are checked.
    QVERIFY(rs.rowCount() >= 24 && rs.rowCount() <= 60);
    // Some entries end in padding spaces. A subject read from column 7 must match an entry
    // exactly, padding included.
    const QSet<QString> subjects = {"男篮",         "女排",     "健美操",       "乒乓球", "声乐",
                                    "器乐        ", "民族舞蹈", "素描        ", "国画",   "播音主持"};
    QSet<std::string> numbers;
    int passed = 0, withPhoto = 0;
    std::string photoKey;
    std::string missingKey;
    for (std::size_t r = 0; r < rs.rowCount(); ++r) {
        const std::string kh(rs.value(r, 1));
        QVERIFY(kh.size() == 12 && kh.find_first_not_of("0123456789") == std::string::npos);
        numbers.insert(kh);
        const std::string_view sfz = rs.value(r, 2);
        QVERIFY2(IdentityNumber::isValid(sfz), std::string(sfz).c_str());
        // Column 9 must agree with the parity of the identity number's seventeenth character
        // (index 16). For example, a '7' gives 7 % 2 = 1 and must match the first string, while a
        // '4' must match the second.
        QCOMPARE(QString::fromUtf8(rs.value(r, 9).data(), qsizetype(rs.value(r, 9).size())),
                 (sfz[16] - '0') % 2 ? QStringLiteral("男") : QStringLiteral("女"));
        QVERIFY(
            subjects.contains(QString::fromUtf8(rs.value(r, 7).data(), qsizetype(rs.value(r, 7).size()))));
        QVERIFY(!rs.isNull(r, 3) && !rs.isNull(r, 8) && !rs.isNull(r, 10));
        // Column 12 is counted against one fixed text. Below, the count must be neither zero nor
        // all rows.
        passed += rs.value(r, 12) == "合格";
        // A non-null column 13 is a photo key. The last one seen is kept to fetch a photo
        // afterwards.
        if (!rs.isNull(r, 13)) {
            ++withPhoto;
            photoKey = std::string(rs.value(r, 13));
        }
    }
    // QSet drops repeats, so equal sizes mean every generated exam number is distinct.
    QCOMPARE(std::size_t(numbers.size()), rs.rowCount());
    QVERIFY(passed > 0 && std::size_t(passed) < rs.rowCount());
    // More than half of the rows, but not all, must carry a photo key.
    QVERIFY(withPhoto > int(rs.rowCount()) / 2 && std::size_t(withPhoto) < rs.rowCount());

    auto c = client(server);
    const auto photo = c->Get((Prefix + "photo/" + photoKey).c_str());
    QVERIFY(photo);
    QCOMPARE(photo->status, 200);
    QCOMPARE(photo->get_header_value("Content-Type"), std::string("image/jpeg"));
    QVERIFY(photo->body.size() > 200);
    // rfind with start 0 only checks the beginning, so this is a prefix test for the FF D8 FF
    // bytes that open a JPEG file.
    QVERIFY(photo->body.rfind("\xFF\xD8\xFF", 0) == 0);
    const auto none = c->Get((Prefix + "photo/no-such-key").c_str());
    QVERIFY(none);
    // An unknown key is a 404, not an empty image.
    QCOMPARE(none->status, 404);
}

void TestServerProcess::twoServersOneDatabase()
{
    // Two processes behind one load balancer: each has its own cached encoding of the one table.
    BACKEND_SETTINGS(postgres, settings);
    // Both processes use one database. For PostgreSQL the row's settings already point to a single
    // schema. For SQLite, b is pointed at the file a created.
    TestServer a(settings);
    QVERIFY(a.start());
    if (backend == QLatin1String("sqlite"))
        settings.insert(QStringLiteral("server/database"), a.databasePath());
    TestServer b(settings);
    b.shareAccountOf(a);
    QVERIFY(b.start());
    QCOMPARE(fetchRows(a).rowCount(), std::size_t(0));
    QCOMPARE(fetchRows(b).rowCount(), std::size_t(0));

    QCOMPARE(applyInsert(*client(a), "201870000001")["results"][0]["status"], json("applied"));
    // A row written through a must be served by b, so b's cached encoding cannot go stale after a
    // write in another process.
    const wire::RowSet throughB = fetchRows(b);
    QCOMPARE(throughB.rowCount(), std::size_t(1));
    QVERIFY(hasKh(throughB, "201870000001"));
    QCOMPARE(applyInsert(*client(b), "201870000002")["results"][0]["status"], json("applied"));
    QVERIFY(hasKh(fetchRows(a), "201870000002"));
    // The number a registered is taken for b as well.
    QCOMPARE(applyInsert(*client(b), "201870000001")["results"][0]["status"], json("failed"));

    constexpr int Rounds = 8;
    for (int round = 0; round < Rounds; ++round) {
        // The keys "20187100000" + round are 12 characters for rounds 0 to 7. Thread 0 talks to a
        // and thread 1 to b, so the race crosses processes.
        const std::string kh = "20187100000" + std::to_string(round);
        json answers[2];
        std::latch ready(2);
        auto racer = [&](int i) {
            auto c = client(i ? b : a);
            ready.arrive_and_wait();
            answers[i] = applyInsert(*c, kh);
        };
        std::thread first(racer, 0);
        std::thread second(racer, 1);
        first.join();
        second.join();
        QVERIFY(!answers[0].is_null() && !answers[1].is_null());
        const int applied = int(answers[0]["results"][0]["status"] == "applied") +
                            int(answers[1]["results"][0]["status"] == "applied");
        QCOMPARE(applied, 1);
        for (const json& answer : answers) {
            if (answer["results"][0]["status"] != "applied")
                QVERIFY(QString::fromStdString(answer["results"][0]["reason"].get<std::string>())
                            .contains(QStringLiteral("已被报名")));
        }
    }

    // Crossed pairs: each apply registers two numbers, in opposite orders. Both are answered, and
    // each number is taken once, without one apply waiting for a row the other holds.
    for (int round = 0; round < Rounds; ++round) {
        const std::string x = "20187200000" + std::to_string(round);
        const std::string y = "20187300000" + std::to_string(round);
        json answers[2];
        std::latch ready(2);
        auto racer = [&](int i) {
            auto c = client(i ? b : a);
            ready.arrive_and_wait();
            // Thread 0 sends x then y, thread 1 sends y then x. The four inserts cover two
            // numbers, so two of them must fail, and the check below demands that both applies
            // come back.
            answers[i] = applyInserts(*c, i ? std::vector{y, x} : std::vector{x, y});
        };
        std::thread first(racer, 0);
        std::thread second(racer, 1);
        first.join();
        second.join();
        QVERIFY(!answers[0].is_null() && !answers[1].is_null());
        QCOMPARE(answers[0]["errorCount"].get<int>() + answers[1]["errorCount"].get<int>(), 2);
    }
    const wire::RowSet end = fetchRows(a);
    // 2 numbers from the start, 1 per round from the single races and 2 per round from the crossed
    // pairs give 2 + 3 × 8 = 26 rows. Both processes must see all of them.
    QCOMPARE(end.rowCount(), std::size_t(2 + 3 * Rounds));
    QCOMPARE(fetchRows(b).rowCount(), end.rowCount());
}

void TestServerProcess::postgresPasswordNeverShown()
{
    // A connection string libpq cannot parse: its own message would quote what follows the fault.
    {
        // The text after the password value is not key=value, so libpq cannot parse the string.
        TestServer malformed({{QStringLiteral("database/backend"), QStringLiteral("postgresql")},
                              {QStringLiteral("database/postgresql"),
                               QStringLiteral("host=127.0.0.1 password=first Second-Half-4711")}});
        // TestServer warns when a start fails. Announcing that warning lets the slot pass instead
        // of failing on an unexpected message.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("TestServer: (the server did not start|set-password failed)")));
        QVERIFY(!malformed.start());
        QByteArray err, out;
        // Run directly, the server must exit 1 with its parse-failure text. Neither the text after
        // the fault nor the password value may show up on stdout or stderr.
        QCOMPARE(runServer({QStringLiteral("serve"), QStringLiteral("--config"), malformed.configPath()},
                           &err, {}, &out),
                 1);
        QVERIFY2(QString::fromUtf8(err).contains(QStringLiteral("无法解析")), err.constData());
        QVERIFY(!err.contains("Second-Half") && !out.contains("Second-Half") && !err.contains("first"));
    }

    TALENTREG_REQUIRE_POSTGRES();
    TestPostgres postgres;
    QVERIFY(postgres.isValid());
    const QString secret = QStringLiteral("Wrong-Secret-4711");
    // The later password wins in a connection string.
    TestServer wrong({{QStringLiteral("database/backend"), QStringLiteral("postgresql")},
                      {QStringLiteral("database/postgresql"),
                       postgres.connectionString() + QStringLiteral(" password=") + secret}});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "TestServer: (the server did not start|set-password failed)")));
    QVERIFY(!wrong.start());
    QByteArray err, out;
    QCOMPARE(
        runServer({QStringLiteral("serve"), QStringLiteral("--config"), wrong.configPath()}, &err, {}, &out),
        1);
    QVERIFY2(QString::fromUtf8(err).contains(QStringLiteral("无法连接")), err.constData());
    // The host is named so an administrator can tell which server refused.
    QVERIFY2(err.contains("127.0.0.1"), err.constData());
    QVERIFY(!err.contains(secret.toUtf8()) && !out.contains(secret.toUtf8()));

    // The right one: the start-up line names the database, but not its password.
    const QString password =
        postgres.connectionString().section(QStringLiteral("password="), 1).section(QLatin1Char(' '), 0, 0);
    QVERIFY(!password.isEmpty());
    TestServer right(postgres.serverSettings());
    // The server is started and stopped once before serve is run by hand.
    QVERIFY(right.start());
    right.stop();
    QProcess serve;
    dieWithTest(serve);
    serve.start(TestServer::serverExecutable(),
                {QStringLiteral("serve"), QStringLiteral("--config"), right.configPath()});
    QVERIFY(serve.waitForStarted());
    QByteArray line;
    QDeadlineTimer deadline(15000);
    // Up to the start-up line; warnings may come before it.
    while (!line.contains("dbname=") && !deadline.hasExpired() && serve.state() == QProcess::Running) {
        serve.waitForReadyRead(200);
        line += serve.readAllStandardOutput();
    }
    // After the terminate, stdout and stderr are read once more, so the check also covers anything
    // written on the way out.
    serve.terminate();
    serve.waitForFinished(10000);
    line += serve.readAllStandardOutput() + serve.readAllStandardError();
    QVERIFY2(line.contains("PostgreSQL") && line.contains("dbname="), line.constData());
    QVERIFY(!line.contains(password.toUtf8()));
}

void TestServerProcess::postgresConnectionDropped()
{
    TALENTREG_REQUIRE_POSTGRES();
    TestPostgres postgres;
    QVERIFY(postgres.isValid());
    TestServer server(postgres.serverSettings());
    QVERIFY(server.start());
    QCOMPARE(applyInsert(*client(server), "201890000001")["results"][0]["status"], json("applied"));
    // The next request after the database dropped the connection is served on a new one: a fetch,
    // then an apply.
    QVERIFY(postgres.dropSessions());
    const auto rows = client(server)->Get((Prefix + "rows").c_str());
    QVERIFY(rows);
    QCOMPARE(rows->status, 200);
    QVERIFY(hasKh(wire::RowSet::decode(rows->body), "201890000001"));
    QVERIFY(postgres.dropSessions());
    QCOMPARE(applyInsert(*client(server), "201890000002")["results"][0]["status"], json("applied"));
    // Both inserts are there once, and none was repeated by a retry.
    QCOMPARE(fetchRows(server).rowCount(), std::size_t(2));
}

void TestServerProcess::backupWhileWriting()
{
    TestServer server;
    QVERIFY(server.start());
    QTemporaryDir out;

    // One writer registers candidates one after another; each number is noted once its apply answered.
    std::mutex mutex;
    QStringList applied;
    std::atomic<bool> stop = false;
    std::atomic<int> failures = 0;
    // The writer stops at the first non-applied answer and counts it. The backups below run while
    // it is still inserting.
    std::thread writer([&] {
        auto c = client(server);
        for (int i = 0; !stop && i < 100000; ++i) {
            // The keys are "2018" plus i zero-padded to 8 digits. For example, i = 42 gives
            // "201800000042", so every key is 12 digits and unique.
            const std::string kh = QStringLiteral("2018%1").arg(i, 8, 10, QLatin1Char('0')).toStdString();
            if (applyInsert(*c, kh)["results"][0]["status"] != "applied") {
                ++failures;
                break;
            }
            std::lock_guard lock(mutex);
            applied << QString::fromStdString(kh);
        }
    });
    // Returns a copy taken under the lock, so the main thread never reads the list while the
    // writer appends to it.
    auto appliedSoFar = [&] {
        std::lock_guard lock(mutex);
        return applied;
    };
    // Waits for at least 20 answered inserts, so the first backup already has rows to check.
    while (appliedSoFar().size() < 20)
        QThread::msleep(10);

    for (int round = 0; round < 3; ++round) {
        // The numbers answered before the backup starts and after it ends bracket what the copy
        // may hold.
        const QStringList before = appliedSoFar();
        const QString file = out.filePath(QStringLiteral("backup-%1.sqlite").arg(round));
        QByteArray err, said;
        const int status = runServer({QStringLiteral("backup"), QStringLiteral("--config"),
                                      server.configPath(), QStringLiteral("--to"), file},
                                     &err, {}, &said);
        const QStringList after = appliedSoFar();
        QVERIFY2(status == 0, err.constData());
        QString journal;
        const QSet<QString> held = examNumbersIn(file, &journal);
        // Every row committed before the backup began; beyond those answered by its end, at most the
        // one whose answer was on its way.
        for (const QString& kh : before)
            QVERIFY2(held.contains(kh), qPrintable(kh));
        // After subtracting every number answered by the end, at most one may remain: an insert
        // that committed but whose answer had not yet arrived.
        QVERIFY((held - QSet<QString>(after.cbegin(), after.cend())).size() <= 1);
        // Complete on its own: no WAL beside it.
        QCOMPARE(journal, QStringLiteral("delete"));
        QVERIFY(!QFile::exists(file + QStringLiteral("-wal")));
        // stdout must report the same candidate count that was read from the copy.
        QVERIFY2(QString::fromUtf8(said).contains(QStringLiteral("%1 名考生").arg(held.size())),
                 said.constData());
        // Neither group nor others may read the backup file.
        QCOMPARE(QFile(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        // The pause lets more inserts land between rounds, so each backup sees a different table.
        QThread::msleep(50);
    }
    stop = true;
    writer.join();
    QCOMPARE(failures.load(), 0);
}

void TestServerProcess::backupRefusals()
{
    TestServer server;
    QVERIFY(server.start());
    QCOMPARE(applyInsert(*client(server), "201880000001")["results"][0]["status"], json("applied"));
    QTemporaryDir out;
    const QString existing = out.filePath(QStringLiteral("existing.sqlite"));
    {
        QFile f(existing);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    const QStringList backup = {QStringLiteral("backup"), QStringLiteral("--config"), server.configPath(),
                                QStringLiteral("--to")};
    QByteArray err;
    // The existing target must make the command exit 1 with its already-exists text and leave the
    // file's bytes as they were.
    QCOMPARE(runServer(backup + QStringList{existing}, &err), 1);
    QVERIFY2(QString::fromUtf8(err).contains(QStringLiteral("已存在")), err.constData());
    QFile kept(existing);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep me"));

    // Leaving out --to is a different failure from a bad target and gives exit code 2.
    QCOMPARE(runServer({QStringLiteral("backup"), QStringLiteral("--config"), server.configPath()}, &err), 2);

    // A folder that does not exist: an error, and no file left behind.
    const QString nowhere = out.filePath(QStringLiteral("missing/b.sqlite"));
    QCOMPARE(runServer(backup + QStringList{nowhere}, &err), 1);
    QVERIFY(!QFile::exists(nowhere));

    // PostgreSQL has its own tools.
    QSettings(server.configPath(), QSettings::IniFormat)
        .setValue(QStringLiteral("database/backend"), QStringLiteral("postgresql"));
    const QString pg = out.filePath(QStringLiteral("pg.sqlite"));
    // With a PostgreSQL backend, the SQLite backup exits 1, names pg_dump, and creates no file.
    QCOMPARE(runServer(backup + QStringList{pg}, &err), 1);
    QVERIFY2(err.contains("pg_dump"), err.constData());
    QVERIFY(!QFile::exists(pg));
}

void TestServerProcess::accountStoredAsHashOnly()
{
    TestServer server;
    QVERIFY(server.start());
    // The account is in the database, as a hash; the administrator's settings file holds none.
    QFile ini(server.configPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    // The settings file must hold neither the plain password, nor an argon2id hash, nor any
    // account/ keys.
    QVERIFY(!text.contains(server.password().toUtf8()));
    QVERIFY(!text.contains("argon2id") && !text.contains("account/"));
    // The server is stopped so the database files can be read as they rest on disk.
    server.stop();
    QByteArray stored;
    // The main file and any file beside it that shares the prefix are searched together, so the
    // hash is found wherever SQLite keeps it.
    for (const QString& file :
         QDir(server.dir()).entryList({QStringLiteral("talentreg.sqlite*")}, QDir::Files)) {
        QFile f(QDir(server.dir()).filePath(file));
        QVERIFY(f.open(QIODevice::ReadOnly));
        stored += f.readAll();
    }
    QVERIFY(stored.contains("$argon2id$"));
    QVERIFY(!stored.contains(server.password().toUtf8()));
    // The server is restarted to check the refusal of a wrong password.
    QVERIFY(server.start());

    httplib::Client wrong(server.host().toStdString(), server.port());
    wrong.set_basic_auth(server.user().toStdString(), "guess");
    const auto res = wrong.Get((Prefix + "rows").c_str());
    QVERIFY(res);
    // A wrong password is refused with 401.
    QCOMPARE(res->status, 401);
    QVERIFY(res->body.find("TRRS") == std::string::npos);
}

void TestServerProcess::badSettingsRefused_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // Each row breaks exactly one setting, which the server must reject at start-up. For example,
    // 70000 is above the largest TCP port, 65535.
    QTest::newRow("port") << "server/port"
                          << "70000";
    QTest::newRow("listen") << "server/listen"
                            << "somewhere";
    QTest::newRow("body limit") << "server/maxBodyBytes"
                                << "lots";
    QTest::newRow("deadline") << "calendar/registrationDeadline"
                              << "June 18";
    QTest::newRow("score start") << "calendar/scoreStart"
                                 << "2018-13-01T00:00:00";
    QTest::newRow("required server field") << "rules/requiredFields"
                                           << "KH,ceshihege";
    QTest::newRow("required unknown field") << "rules/requiredFields"
                                            << "email";
    QTest::newRow("max score") << "rules/maxScore"
                               << "-5";
    QTest::newRow("hash") << "account/passwordHash"
                          << "plain";
    QTest::newRow("backend") << "database/backend"
                             << "mysql";
    // PostgreSQL is chosen as the backend, but no connection string is given.
    QTest::newRow("postgresql without a connection") << "database/backend"
                                                     << "postgresql";
    QTest::newRow("out of range") << "throttle/failures"
                                  << "0";
    QTest::newRow("not a boolean") << "tls/enabled"
                                   << "yes";
    // It goes into a header of every answer.
    QTest::newRow("instance name") << "web/instanceName"
                                   << "web 1\r\nSet-Cookie: x";
}

// Each data row names one setting that must keep the server from starting.
void TestServerProcess::badSettingsRefused()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    // Bad database settings stop set-password as well; a broken account left in the settings
    // stops the server even though set-password put one into the database.
    TestServer server({{key, value}});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "TestServer: (the server did not start|set-password failed)")));
    QVERIFY(!server.start());
    QByteArray err;
    QCOMPARE(runServer({QStringLiteral("serve"), QStringLiteral("--config"), server.configPath()}, &err), 1);
    // The message must name the key without its group. For example, "server/port" must show up as
    // "port".
    QVERIFY2(QString::fromUtf8(err).contains(key.section(QLatin1Char('/'), 1)), err.constData());
    // Named with the file, unless the value came from the database (the hash moved there).
    if (key != QLatin1String("account/passwordHash") && value != QLatin1String("postgresql"))
        QVERIFY2(QString::fromUtf8(err).contains(
                     QStringLiteral("配置文件 %1 中的 %2 无效：").arg(server.configPath(), key)),
                 err.constData());
}

void TestServerProcess::portInUse()
{
    TestServer first;
    QVERIFY(first.start());
    // The second server is configured with the port the first already listens on.
    TestServer second({{QStringLiteral("server/port"), QString::number(first.port())}});
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("TestServer: the server did not start")));
    QVERIFY(!second.start());
    QByteArray err;
    QCOMPARE(runServer({QStringLiteral("serve"), QStringLiteral("--config"), second.configPath()}, &err), 1);
    // The failed start must exit 1 and name the busy port on stderr.
    QVERIFY2(QString::fromUtf8(err).contains(QString::number(first.port())), err.constData());
    // The first one is untouched.
    QCOMPARE(fetchRows(first).rowCount(), std::size_t(0));
}

namespace {
// Binding to another 127.0.0.x address before connecting makes the server see a distinct client
// address. The connection-limit tests below depend on this.
std::unique_ptr<QTcpSocket> connectFrom(const TestServer& server, const QString& local = {})
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!local.isEmpty())
        socket->bind(QHostAddress(local));
    socket->connectToHost(server.host(), server.port());
    // A connection not made within 5 seconds gives null, which the callers' QVERIFY(socket)
    // rejects.
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

// A complete, authenticated GET head ending in the blank line, ready to send on a raw socket.
QByteArray rowsRequest(const TestServer& server)
{
    return "GET /datasnap/TServerMethods1/DataSetProvider1/rows HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           authorization(server) + "\r\n";
}
} // namespace

void TestServerProcess::slowHeadsGet408_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("dribble");
    // Nothing at all, or a head one byte at a time: either way the whole head is late.
    QTest::newRow("silent") << QByteArray() << QByteArray();
    QTest::newRow("dribbled")
        << QByteArray("GET /datasnap/TServerMethods1/DataSetProvider1/rows HTTP/1.1\r\n")
        << QByteArray("Host: 127.0.0.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n");
}

void TestServerProcess::slowHeadsGet408()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, dribble);
    // A 1-second head limit is far below the 8-second loop below, so only the server can end the
    // exchange in time.
    TestServer server({{QStringLiteral("server/headTimeoutSeconds"), QStringLiteral("1")}});
    QVERIFY(server.start());
    auto socket = connectFrom(server);
    QVERIFY(socket);
    socket->write(first);
    QByteArray answer;
    QDeadlineTimer deadline(8000);
    // At up to 150 ms per byte, the several dozen dribbled bytes would take longer than the
    // deadline. A 408 can only come from the server's head limit expiring.
    for (int i = 0; !deadline.hasExpired() && !answer.contains("\r\n\r\n"); ++i) {
        if (i < dribble.size()) {
            socket->write(dribble.mid(i, 1));
            socket->flush();
        }
        if (socket->waitForReadyRead(150))
            answer += socket->readAll();
        // The server closing the connection after its answer also ends the loop. The readAll below
        // collects any bytes left.
        if (socket->state() != QAbstractSocket::ConnectedState)
            break;
    }
    answer += socket->readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 408"), answer.constData());
    // The server still answers normal requests, and the table is still empty.
    QCOMPARE(fetchRows(server).rowCount(), std::size_t(0));
}

void TestServerProcess::oversizedHeadsRefusedEarly_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    const QByteArray line =
        "GET /datasnap/TServerMethods1/DataSetProvider1/rows HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // 150 short header lines on top of the Host line must break a header-count limit.
    QByteArray many = line;
    for (int i = 0; i < 150; ++i)
        many += "X-H" + QByteArray::number(i) + ": v\r\n";
    QTest::newRow("header count") << many + "\r\n" << 431;
    // One 20,000-byte header must break a header-size limit.
    QTest::newRow("header size") << line + "X-Big: " + QByteArray(20000, 'b') + "\r\n\r\n" << 431;
    // 200,000 headers, 4 MB: refused after the first few kilobytes, not read to the end.
    QByteArray flood = line;
    flood.reserve(5 << 20);
    for (int i = 0; i < 200000; ++i)
        flood += "X-F: vvvvvvvvvvvvvv\r\n";
    QTest::newRow("header flood") << flood + "\r\n" << 431;
    // A 3000-byte path gives 414, and so does a path of 40,000 bytes, longer than any head
    // allowed.
    QTest::newRow("long path") << "GET /" + QByteArray(3000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                               << 414;
    QTest::newRow("path longer than a head")
        << "GET /" + QByteArray(40000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        << 414;
}

void TestServerProcess::oversizedHeadsRefusedEarly()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const auto server = std::make_unique<TestServer>();
    QVERIFY(server->start());
    auto socket = connectFrom(*server);
    QVERIFY(socket);
    socket->write(request);
    const QByteArray answer = readAnswer(*socket, 10000);
    // Only the first 200 bytes go into a failure message, to keep it readable.
    QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status)), answer.left(200).constData());
    QVERIFY(answer.contains("\"error\""));
    // And the server goes on serving.
    QCOMPARE(fetchRows(*server).rowCount(), std::size_t(0));
}

void TestServerProcess::putWithoutLengthIs405()
{
    TestServer server;
    QVERIFY(server.start());
    // No Content-Length and no Transfer-Encoding: a request without a body, answered at once.
    auto socket = connectFrom(server);
    QVERIFY(socket);
    socket->write("PUT /datasnap/TServerMethods1/DataSetProvider1/apply HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                  authorization(server) + "\r\n");
    const QByteArray answer = readAnswer(*socket, 10000);
    QVERIFY2(answer.startsWith("HTTP/1.1 405"), answer.constData());
}

void TestServerProcess::hostileConnectionsLeaveRoom()
{
    // Heads may take long here, so the hostile connections stay open through the fetches.
    TestServer server({{QStringLiteral("server/headTimeoutSeconds"), QStringLiteral("60")}});
    QVERIFY(server.start());
    // The account's first check is slow on purpose (Argon2id); get it done before.
    QCOMPARE(fetchRows(server).rowCount(), std::size_t(0));
    std::vector<std::unique_ptr<QTcpSocket>> hostile;
    for (int i = 0; i < 48; ++i) {
        auto socket = connectFrom(server, QStringLiteral("127.0.0.%1").arg(2 + i % 8));
        QVERIFY(socket);
        if (i % 2)
            socket->write("GET /datasnap/TServerMethods1/DataSetProvider1/rows HTTP/1.1\r\nHost: x\r\n");
        socket->flush();
        hostile.push_back(std::move(socket));
    }
    // With all 48 still open, three ordinary fetches must each be served within 5 seconds.
    for (int i = 0; i < 3; ++i) {
        auto c = client(server);
        c->set_read_timeout(5, 0);
        const auto res = c->Get((Prefix + "rows").c_str());
        // httplib::to_string turns the client error into text when no response came.
        QVERIFY2(res, httplib::to_string(res.error()).c_str());
        QCOMPARE(res->status, 200);
    }
}

void TestServerProcess::connectionCaps()
{
    // At most 2 connections per address and at most 4 in all.
    TestServer server({{QStringLiteral("server/maxConnectionsPerAddress"), QStringLiteral("2")},
                       {QStringLiteral("server/maxConnections"), QStringLiteral("4")}});
    QVERIFY(server.start());
    auto a = connectFrom(server, QStringLiteral("127.0.0.2"));
    auto b = connectFrom(server, QStringLiteral("127.0.0.2"));
    QVERIFY(a && b);
    // The pause gives the server time to count a and b before the third connection arrives.
    QTest::qWait(100);
    // A third from the same address is told so, and closed.
    auto third = connectFrom(server, QStringLiteral("127.0.0.2"));
    QVERIFY(third);
    const QByteArray busy = readAnswer(*third, 10000);
    QVERIFY2(busy.startsWith("HTTP/1.1 503"), busy.constData());
    QVERIFY(busy.toLower().contains("retry-after:"));
    // Another address still gets in, up to the total.
    auto other = connectFrom(server, QStringLiteral("127.0.0.3"));
    QVERIFY(other);
    other->write(rowsRequest(server));
    QVERIFY(readAnswer(*other, 10000).startsWith("HTTP/1.1 200"));
    // fourth brings the total to 4 (a, b, other, fourth). fifth is the fifth connection and must
    // get 503.
    auto fourth = connectFrom(server, QStringLiteral("127.0.0.4"));
    auto fifth = connectFrom(server, QStringLiteral("127.0.0.5"));
    QVERIFY(fourth && fifth);
    QVERIFY(readAnswer(*fifth, 10000).startsWith("HTTP/1.1 503"));
    // A connection that ends makes room again.
    a->abort();
    QTest::qWait(200);
    auto again = connectFrom(server, QStringLiteral("127.0.0.2"));
    QVERIFY(again);
    again->write(rowsRequest(server));
    QVERIFY(readAnswer(*again, 10000).startsWith("HTTP/1.1 200"));
}

void TestServerProcess::keptConnectionIdleLimit()
{
    // A 1-second idle limit, against 5 seconds of waiting below.
    TestServer server({{QStringLiteral("server/idleTimeoutSeconds"), QStringLiteral("1")}});
    QVERIFY(server.start());
    auto socket = connectFrom(server);
    QVERIFY(socket);
    socket->write(rowsRequest(server));
    QVERIFY(readAnswer(*socket, 10000).startsWith("HTTP/1.1 200"));
    // Kept: a second request on the same connection.
    socket->write(rowsRequest(server));
    QVERIFY(readAnswer(*socket, 10000).startsWith("HTTP/1.1 200"));
    // Then, idle past the limit, the server closes it.
    QDeadlineTimer deadline(5000);
    // Polls until the server closes the connection or the 5 seconds run out.
    while (socket->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
        socket->waitForReadyRead(100);
    QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    // More than 2000 ms left means the close came within 3 seconds, which fits a 1-second limit
    // and not the deadline.
    QVERIFY(deadline.remainingTime() > 2000);
}

void TestServerProcess::refusedRequestsKeepOrCloseTheConnection()
{
    // Idle connections would stay a minute: a close seen sooner is the server's answer to the
    // request's own wish.
    TestServer server({{QStringLiteral("server/idleTimeoutSeconds"), QStringLiteral("60")}});
    QVERIFY(server.start());
    // The unknown path is left open at the end so each use can add its own last header and the
    // blank line.
    const QByteArray unknown =
        "GET /datasnap/no-such-path HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization(server);
    // Refused on its head and without a body, a request leaves its connection to the next one.
    auto kept = connectFrom(server);
    QVERIFY(kept);
    kept->write(unknown + "\r\n");
    QVERIFY(readAnswer(*kept, 10000).startsWith("HTTP/1.1 404"));
    kept->write(rowsRequest(server));
    // After the 404, the same connection must still carry a normal request.
    QVERIFY(readAnswer(*kept, 10000).startsWith("HTTP/1.1 200"));
    // Unless it asked for the connection to end.
    auto closed = connectFrom(server);
    QVERIFY(closed);
    closed->write(unknown + "Connection: close\r\n\r\n");
    QVERIFY(readAnswer(*closed, 10000).startsWith("HTTP/1.1 404"));
    QDeadlineTimer deadline(10000);
    // Polls for the close for up to 10 seconds, far less than the 60-second idle limit.
    while (closed->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
        closed->waitForReadyRead(100);
    QCOMPARE(closed->state(), QAbstractSocket::UnconnectedState);
}

void TestServerProcess::stopAnswersRequestsInFlight()
{
    TestServer server;
    QVERIFY(server.start());
    // A request whose head is in but whose body is still coming when SIGTERM arrives.
    const QByteArray body = R"({"maxErrors":0,"changes":[{"kind":"insert","values":{"KH":"201855550001"}}]})";
    auto inFlight = connectFrom(server);
    auto idle = connectFrom(server);
    QVERIFY(inFlight && idle);
    idle->write(rowsRequest(server));
    // idle has finished one request and sits open as a kept connection.
    QVERIFY(readAnswer(*idle, 10000).startsWith("HTTP/1.1 200"));
    inFlight->write("POST /datasnap/TServerMethods1/DataSetProvider1/apply HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                    authorization(server) + "Content-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body.left(10));
    inFlight->flush();
    // The pause lets the server take in the head and the partial body before SIGTERM arrives.
    QTest::qWait(300);
    QCOMPARE(::kill(pid_t(server.pid()), SIGTERM), 0);
    QTest::qWait(300);
    // The kept idle connection is closed, new ones are not taken...
    QTRY_COMPARE_WITH_TIMEOUT(idle->state(), QAbstractSocket::UnconnectedState, 3000);
    QTcpSocket late;
    late.connectToHost(server.host(), server.port());
    // Passes if the late connection is refused or gets no bytes within a second.
    QVERIFY(!late.waitForConnected(1000) || !late.waitForReadyRead(1000));
    // ...and the request in flight is finished and answered before the server exits.
    inFlight->write(body.mid(10));
    // The rest of the body goes out after the signal. The request must still be applied and
    // answered with 200.
    const QByteArray answer = readAnswer(*inFlight, 5000);
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    QVERIFY(answer.contains("\"applied\""));
    int code = -1;
    // The process must exit on its own with code 0 within 10 seconds.
    QVERIFY(server.waitForExit(10000, &code));
    QCOMPARE(code, 0);
    // After a restart, the row written during the stop must be there.
    QVERIFY(server.start());
    QVERIFY(hasKh(fetchRows(server), "201855550001"));
}

void TestServerProcess::lostCommitResolvedByKey()
{
    // The database connection breaks right after COMMIT went out: the server cannot know from
    // it whether the row was committed, and asks its stored answer on a new connection.
    TALENTREG_REQUIRE_POSTGRES();
    TestPostgres postgres;
    QVERIFY(postgres.isValid());
    const QString connection = postgres.connectionString();
    // Takes the text after "port=" up to the next space, the same way as the password, so the
    // proxy can forward to the real database port.
    const QString port = connection.section(QStringLiteral("port="), 1).section(QLatin1Char(' '), 0, 0);
    DroppingProxy proxy(quint16(port.toUInt()));
    QVERIFY(proxy.port() != 0);
    QMap<QString, QString> settings = postgres.serverSettings();
    QString viaProxy = connection;
    // The server's connection string is rewritten to go through the proxy. Everything else in the
    // settings stays as the database gave it.
    viaProxy.replace(QStringLiteral("port=") + port, QStringLiteral("port=%1").arg(proxy.port()));
    settings.insert(QStringLiteral("database/postgresql"), viaProxy);
    TestServer server(settings);
    QVERIFY(server.start());

    proxy.cutAfter("COMMIT");
    auto c = client(server);
    const json log = {{"maxErrors", 0},
                      {"changes", {{{"kind", "insert"}, {"values", {{"KH", "201877770001"}}}}}}};
    // The Idempotency-Key header is sent on this request and on the retry below.
    const auto res = c->Post((Prefix + "apply").c_str(), {{"Idempotency-Key", "commit-lost-0001"}},
                             log.dump(), "application/json");
    QVERIFY(res);
    // Exactly one connection was cut at COMMIT.
    QCOMPARE(proxy.broken(), 1);
    QCOMPARE(res->status, 200);
    // The server still answered 200 and applied, and the row must really be in the table.
    QCOMPARE(json::parse(res->body)["results"][0]["status"], json("applied"));
    QVERIFY(hasKh(fetchRows(server), "201877770001"));
    // The client's retry gets the same answer, and writes nothing more.
    const auto again = c->Post((Prefix + "apply").c_str(), {{"Idempotency-Key", "commit-lost-0001"}},
                               log.dump(), "application/json");
    QVERIFY(again);
    // The retry with the same key must get an identical body and leave one row.
    QCOMPARE(again->body, res->body);
    QCOMPARE(fetchRows(server).rowCount(), std::size_t(1));
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication. The .moc include after it is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestServerProcess)
#include "TestServerProcess.moc"
