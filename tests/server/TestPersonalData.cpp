// What a candidate leaves behind, through the real talentreg-server on a real SQLite file and on
// PostgreSQL: a staff delete leaves none of the person's values in any table, nor in the SQLite file
// and its WAL, whether the candidate registered at a school computer or on the web front; a stored
// answer keeps only its skeleton, is made whole from the row when the request comes again, forgets
// a deleted candidate and expires; the audit records which fields changed, never their values,
// also in the rows of a database being upgraded; and the erasure of personal data after the
// admission is previewed, keeps the counts, leaves nothing of the erased in the database's files
// (PostgreSQL's included), ends their web sessions and is audited by its counts.
#include "base/rules/IdentityNumber.h"
#include "base/wire/RowSet.h"
#include "server/store/AnswerSkeleton.h"
#include "server/store/AuditEntry.h"
#include "tests/util/DieWithTest.h"
#include "tests/util/TestPhotos.h"
#include "tests/util/TestPostgres.h"
#include "tests/util/TestServer.h"
#include "tests/web/WebBrowser.h"

#include <httplib.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <set>

using nlohmann::json;

namespace {
const QString StaffName = QStringLiteral("张老师");
const QString StaffPassword = QStringLiteral("staff-password-4711");
const std::string Provider = "/datasnap/TServerMethods1/DataSetProvider1/";
const std::string Staff = "/datasnap/staff/";

// One candidate's own values, each found nowhere else in the database.
struct Person
{
    int n = 0;
    std::string kh, sfz, name, school, tel, addr, zhuanye;

    // What must not outlive the candidate: the exam number is kept by a staff delete's audit line.
    std::vector<std::string> personal() const { return {sfz, name, school, tel, addr}; }
    std::vector<std::string> all() const { return {kh, sfz, name, school, tel, addr}; }
};

Person person(int n)
{
    static const char* const names[] = {"王小明", "李红梅", "赵建国", "钱多多", "孙悦然", "周子涵"};
    static const char* const subjects[] = {"声乐", "篮球", "素描", "声乐", "器乐", "篮球"};
    Person p;
    p.n = n;
    p.kh = QStringLiteral("2018060000%1").arg(n + 10).toStdString();
    const std::string first17 = "36042619990101" + std::to_string(101 + 2 * n);
    p.sfz = first17 + IdentityNumber::checkCharacter(first17);
    p.name = names[n];
    p.school = QStringLiteral("幸福第%1中学").arg(n + 1).toStdString();
    p.tel = QStringLiteral("1391234%1").arg(n + 5000, 4, 10, QLatin1Char('0')).toStdString();
    p.addr = QStringLiteral("霁川市光明路%1号楼").arg(n + 1).toStdString();
    p.zhuanye = subjects[n];
    return p;
}

json insertLog(const Person& p)
{
    return {{"maxErrors", 0},
            {"changes",
             {{{"kind", "insert"},
               {"values",
                {{"KH", p.kh},
                 {"sfz", p.sfz},
                 {"studentname", p.name},
                 {"school", p.school},
                 {"tel", p.tel},
                 {"addr", p.addr},
                 {"zhuanye", p.zhuanye}}}}}}};
}

json scoreLog(std::int64_t id, const char* score)
{
    return {{"maxErrors", 0}, {"changes", {{{"kind", "update"}, {"id", id}, {"values", {{"zkcj", score}}}}}}};
}

// As a client makes them: nothing of the person in it.
std::string keyOf(const Person& p, const char* what)
{
    return std::string(what) + "-key-" + std::to_string(7919 * (p.n + 1));
}

// Which of `values` occur in `text`.
std::vector<std::string> found(const std::string& text, const std::vector<std::string>& values)
{
    std::vector<std::string> in;
    for (const std::string& v : values) {
        if (text.find(v) != std::string::npos)
            in.push_back(v);
    }
    return in;
}

QByteArray fileBytes(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A running server with a staff account, over SQLite or a PostgreSQL schema of its own, and the
// test's own reading of every table, as any other program would read it.
struct Running
{
    std::unique_ptr<TestPostgres> postgres;
    std::unique_ptr<TestServer> server;

    bool start(const QString& backend, QMap<QString, QString> settings = {})
    {
        if (backend == QLatin1String("postgresql")) {
            postgres = std::make_unique<TestPostgres>();
            if (!postgres->isValid())
                return false;
            settings.insert(postgres->serverSettings());
        }
        server = std::make_unique<TestServer>(settings);
        return server->addStaff(StaffName, StaffPassword) && server->start();
    }
    bool sqlite() const { return !postgres; }

    httplib::Result send(const std::string& method, const std::string& path, const json& body, bool staff,
                         const std::string& key = {}) const
    {
        httplib::Client c(server->host().toStdString(), server->port());
        if (staff)
            c.set_basic_auth(StaffName.toStdString(), StaffPassword.toStdString());
        else
            c.set_basic_auth(server->user().toStdString(), server->password().toStdString());
        c.set_read_timeout(120);
        httplib::Headers headers;
        if (!key.empty())
            headers.emplace("Idempotency-Key", key);
        if (method == "GET")
            return c.Get(path, headers);
        return c.Post(path, headers, body.dump(), "application/json");
    }
    httplib::Result apply(const json& log, const std::string& key) const
    {
        return send("POST", Provider + "apply", log, false, key);
    }
    json staff(const std::string& operation, const json& body = json::object(), int expected = 200) const
    {
        const auto r = send(operation == "counts" ? "GET" : "POST", Staff + operation, body, true);
        if (!r || r->status != expected) {
            qWarning("%s: %d %s", operation.c_str(), r ? r->status : -1, r ? r->body.c_str() : "");
            return json();
        }
        return json::parse(r->body);
    }
    // Registers the person under its own key; the row's id.
    std::int64_t registered(const Person& p) const
    {
        const auto r = apply(insertLog(p), keyOf(p, "register"));
        if (!r || r->status != 200)
            return 0;
        const json answer = json::parse(r->body);
        return answer["results"][0]["status"] == "applied"
                   ? answer["results"][0]["row"]["id"].get<std::int64_t>()
                   : 0;
    }
    // The row's id of an exam number, from the staff's list; 0 when no row has it.
    std::int64_t idOf(const std::string& kh) const
    {
        const json list = staff("list");
        for (const json& row : list["rows"]) {
            if (row["KH"] == kh)
                return row["id"].get<std::int64_t>();
        }
        return 0;
    }
    std::set<std::string> examNumbers() const
    {
        const auto r = send("GET", Provider + "rows", json(), false);
        std::set<std::string> out;
        if (!r || r->status != 200)
            return out;
        const wire::RowSet rows = wire::RowSet::decode(r->body);
        for (std::size_t i = 0; i < rows.rowCount(); ++i)
            out.insert(std::string(rows.value(i, 1)));
        return out;
    }

    // Every row of every table as text, by table.
    std::map<std::string, std::string> tables() const
    {
        std::map<std::string, std::string> out;
        if (postgres) {
            query("SELECT tablename FROM pg_tables WHERE schemaname = current_schema()",
                  [&](PGresult* names) {
                      for (int i = 0; i < PQntuples(names); ++i) {
                          const std::string table = PQgetvalue(names, i, 0);
                          out[table];
                          query("SELECT t::text FROM " + table + " t", [&](PGresult* rows) {
                              for (int r = 0; r < PQntuples(rows); ++r)
                                  out[table] += std::string(PQgetvalue(rows, r, 0)) + "\n";
                          });
                      }
                  });
            return out;
        }
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(server->databasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                            nullptr) == SQLITE_OK) {
            std::vector<std::string> names;
            each(db, "SELECT name FROM sqlite_master WHERE type = 'table'", [&](sqlite3_stmt* s) {
                names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
            });
            for (const std::string& table : names) {
                out[table];
                each(db, "SELECT * FROM " + table, [&](sqlite3_stmt* s) {
                    for (int c = 0; c < sqlite3_column_count(s); ++c) {
                        const auto* text = reinterpret_cast<const char*>(sqlite3_column_blob(s, c));
                        out[table] +=
                            std::string(text ? text : "", std::size_t(sqlite3_column_bytes(s, c))) + "|";
                    }
                    out[table] += "\n";
                });
            }
        }
        sqlite3_close(db);
        return out;
    }
    // The audit's lines: action, exam number (empty when null) and changes.
    std::vector<std::array<std::string, 3>> audit() const
    {
        std::vector<std::array<std::string, 3>> lines;
        const char* const sql = "SELECT action, coalesce(kh, ''), changes FROM audit ORDER BY id";
        if (postgres) {
            query(sql, [&](PGresult* r) {
                for (int i = 0; i < PQntuples(r); ++i)
                    lines.push_back({PQgetvalue(r, i, 0), PQgetvalue(r, i, 1), PQgetvalue(r, i, 2)});
            });
            return lines;
        }
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(server->databasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                            nullptr) == SQLITE_OK)
            each(db, sql, [&](sqlite3_stmt* s) {
                const auto text = [s](int c) {
                    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, c)));
                };
                lines.push_back({text(0), text(1), text(2)});
            });
        sqlite3_close(db);
        return lines;
    }

    // The bytes of the database's files: SQLite's file and WAL, or every file of PostgreSQL's
    // relations of this schema (tables, their TOAST and every index) after a checkpoint.
    QByteArray files() const
    {
        if (!postgres)
            return fileBytes(server->databasePath()) +
                   fileBytes(server->databasePath() + QStringLiteral("-wal"));
        QByteArray bytes;
        QString dataDir;
        query("CHECKPOINT", [](PGresult*) {});
        query("SHOW data_directory", [&](PGresult* r) { dataDir = QString::fromUtf8(PQgetvalue(r, 0, 0)); });
        query("SELECT pg_relation_filepath(c.oid) FROM pg_class c WHERE c.relnamespace = "
              "current_schema()::regnamespace OR c.oid IN (SELECT reltoastrelid FROM pg_class WHERE "
              "relnamespace = "
              "current_schema()::regnamespace) OR c.oid IN (SELECT i.indexrelid FROM pg_index i JOIN "
              "pg_class t "
              "ON t.oid = i.indrelid WHERE t.oid IN (SELECT reltoastrelid FROM pg_class WHERE relnamespace = "
              "current_schema()::regnamespace))",
              [&](PGresult* r) {
                  for (int i = 0; i < PQntuples(r); ++i) {
                      if (PQgetisnull(r, i, 0))
                          continue;
                      const QString base = QDir(dataDir).filePath(QString::fromUtf8(PQgetvalue(r, i, 0)));
                      bytes += fileBytes(base);
                      for (int segment = 1; QFile::exists(base + QStringLiteral(".%1").arg(segment));
                           ++segment)
                          bytes += fileBytes(base + QStringLiteral(".%1").arg(segment));
                  }
              });
        return bytes;
    }

    // Runs SQL on the database while the server is stopped (or beside it), for a test's setup.
    bool sql(const std::string& statements) const
    {
        if (postgres)
            return postgres->exec(QString::fromStdString(statements));
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(server->databasePath().toUtf8().constData(), &db) == SQLITE_OK;
        char* error = nullptr;
        ok = ok && sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
        if (error)
            qWarning("%s", error);
        sqlite3_free(error);
        sqlite3_close(db);
        return ok;
    }

private:
    void query(const std::string& sql, const std::function<void(PGresult*)>& use) const
    {
        PGconn* conn = PQconnectdb(postgres->connectionString().toUtf8().constData());
        PGresult* r = PQexec(conn, sql.c_str());
        if (PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK)
            use(r);
        else
            qWarning("%s: %s", sql.c_str(), PQresultErrorMessage(r));
        PQclear(r);
        PQfinish(conn);
    }
    static void each(sqlite3* db, const std::string& sql, const std::function<void(sqlite3_stmt*)>& visit)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            qWarning("%s: %s", sql.c_str(), sqlite3_errmsg(db));
        while (s && sqlite3_step(s) == SQLITE_ROW)
            visit(s);
        sqlite3_finalize(s);
    }
};

// How many bytes of `values` the text holds, named, for a message.
QByteArray named(const std::vector<std::string>& values)
{
    std::string out;
    for (const std::string& v : values)
        out += v + " ";
    return QByteArray::fromStdString(out);
}

#define VERIFY_NONE_OF(values, text, where)                                                                  \
    do {                                                                                                     \
        const std::vector<std::string> left = found(text, values);                                           \
        QVERIFY2(left.empty(), (QByteArray(where) + " still holds: " + named(left)).constData());            \
    } while (false)

// The web front's pages as the candidate fills them in, up to the code shown once; empty when a
// page did not lead on.
QString registeredOnTheWeb(WebBrowser& b, const Person& p)
{
    b.get("/consent");
    if (b.post("/consent", {{"candidate", "yes"}, {"guardian", "yes"}}).location != "/register/identity")
        return {};
    b.get("/register/identity");
    if (b.post("/register/identity", {{"KH", p.kh}, {"studentname", p.name}, {"sfz", p.sfz}, {"website", ""}})
            .location != "/register/subject")
        return {};
    b.get("/register/subject");
    if (b.post("/register/subject", {{"zhuanye", "1"}, {"website", ""}}).location != "/register/contact")
        return {};
    b.get("/register/contact");
    if (b.post("/register/contact", {{"school", p.school}, {"tel", p.tel}, {"addr", p.addr}, {"website", ""}})
            .location != "/register/check")
        return {};
    b.get("/register/check");
    const WebBrowser::Page done = b.post("/register/submit", {{"website", ""}});
    static const QRegularExpression code(QStringLiteral(R"(id="access-code">([A-Z0-9-]+)<)"));
    return code.match(done.text()).captured(1);
}

// Signs in with the code; true when the candidate's own page opens.
bool signsIn(WebBrowser& b, const Person& p, const QString& code)
{
    b.get("/sign-in");
    const WebBrowser::Page in = b.post("/sign-in", {{"KH", p.kh}, {"code", code.toStdString()}});
    return in.location == "/me" && b.follow(in).contains(QString::fromStdString(p.kh));
}

// What the web front shows a session that ended.
bool sessionEnded(WebBrowser& b)
{
    return b.get("/me").contains(QStringLiteral("本次操作已超时结束"));
}

json staffJpeg(const Person& p)
{
    const QByteArray picture = TestPhotos::jpeg(TestPhotos::marked(QSize(300, 400)));
    return {{"files", {{{"name", p.kh + ".jpg"}, {"data", picture.toBase64().toStdString()}}}}};
}
} // namespace

class TestPersonalData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();

    void deleteLeavesNothing_data();
    void deleteLeavesNothing();
    void storedAnswers_data();
    void storedAnswers();
    void upgradeMasksEarlierRows();
    void erasure_data();
    void erasure();
    void erasureRefused_data();
    void erasureRefused();
};

void TestPersonalData::initTestCase_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    if (TestPostgres::available() || TestPostgres::required())
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

void TestPersonalData::deleteLeavesNothing_data()
{
    // web: registered on the web front; its contact details corrected and its score added there.
    QTest::addColumn<bool>("web");
    QTest::addColumn<bool>("corrected");
    QTest::addColumn<bool>("scoredWithPhoto");
    QTest::newRow("registered") << false << false << false;
    QTest::newRow("corrected by the office") << false << true << false;
    QTest::newRow("with results, score and photo") << false << false << true;
    QTest::newRow("all of it") << false << true << true;
    QTest::newRow("registered on the web") << true << false << false;
    QTest::newRow("on the web, all of it") << true << true << true;
}

// A staff delete: no value of the person in any table, nor in the SQLite file or its WAL (the
// server empties the WAL itself); a repeat of its registration neither registers it again nor
// shows anything of it, and its web sessions end.
void TestPersonalData::deleteLeavesNothing()
{
    QFETCH_GLOBAL(QString, backend);
    QFETCH(bool, web);
    QFETCH(bool, corrected);
    QFETCH(bool, scoredWithPhoto);
    if (backend == QLatin1String("postgresql"))
        TALENTREG_REQUIRE_POSTGRES();
    Running running;
    QVERIFY(
        running.start(backend, {{QStringLiteral("web/enabled"), web ? QStringLiteral("true") : QString()}}));
    const Person p = person(0);
    const Person other = person(1);
    std::unique_ptr<WebBrowser> browser;
    QString code;
    std::int64_t id = 0;
    if (web) {
        browser = std::make_unique<WebBrowser>(running.server->host(), running.server->webPort());
        code = registeredOnTheWeb(*browser, p);
        QVERIFY(!code.isEmpty());
        id = running.idOf(p.kh);
    } else {
        id = running.registered(p);
    }
    QVERIFY(id > 0);
    QVERIFY(running.registered(other) > 0);
    std::vector<std::string> values = p.personal();
    if (web && corrected) {
        browser->get("/me/contact");
        QCOMPARE(browser
                     ->post("/me/contact",
                            {{"school", "幸福实验中学"}, {"tel", "13900004444"}, {"addr", "霁川市新华路9号"}})
                     .location,
                 std::string("/me?saved=contact"));
        values.insert(values.end(), {"幸福实验中学", "13900004444", "霁川市新华路9号"});
    }
    if (corrected) {
        const json row = running.staff(
            "correct",
            {{"id", id},
             {"values",
              {{"studentname", "王晓明"}, {"addr", "霁川市和平路77号"}, {"tel", "13800001111"}}}})["row"];
        QCOMPARE(row["addr"], json("霁川市和平路77号"));
        values.insert(values.end(), {"王晓明", "霁川市和平路77号", "13800001111"});
    }
    if (scoredWithPhoto) {
        QVERIFY(!running
                     .staff("results",
                            {{"id", id}, {"ceshih", "CS7301"}, {"kc", "第3考场"}, {"ceshihege", "合格"}})
                     .is_null());
        if (web) {
            browser->get("/me/score");
            QCOMPARE(browser->post("/me/score", {{"zkcj", "612.5"}}).location,
                     std::string("/me/score/check"));
            browser->get("/me/score/check");
            QCOMPARE(browser->post("/me/score/check", {}).location, std::string("/me/score/done"));
        } else {
            const auto scored = running.apply(scoreLog(id, "612.5"), keyOf(p, "score"));
            QVERIFY(scored && scored->status == 200);
            QCOMPARE(json::parse(scored->body)["results"][0]["status"], json("applied"));
        }
        QCOMPARE(running.staff("import-photos", staffJpeg(p))["photos"].size(), std::size_t(1));
        values.insert(values.end(), {"CS7301", "612.5"});
    }

    if (web) {
        // The web front's writes, too, are in the audit by the fields they set alone.
        const auto audit = running.audit();
        QVERIFY(
            std::any_of(audit.begin(), audit.end(), [](const auto& line) { return line[0] == "insert"; }));
        QCOMPARE(std::count_if(audit.begin(), audit.end(),
                               [](const auto& line) { return line[0] == "web-correct"; }),
                 std::ptrdiff_t(corrected));
        for (const auto& [action, kh, changes] : audit)
            VERIFY_NONE_OF(values, changes, action.c_str());
        WebBrowser phone(running.server->host(), running.server->webPort());
        QVERIFY(signsIn(phone, p, code));
    }

    const json deleted = running.staff("delete", {{"id", id}, {"reason", "重复报名"}});
    QCOMPARE(deleted["deleted"]["KH"], json(p.kh));

    const std::map<std::string, std::string> tables = running.tables();
    for (const auto& [table, text] : tables)
        VERIFY_NONE_OF(values, text, table.c_str());
    // The other candidate is there whole; of the deleted one, its exam number stays in the audit.
    QCOMPARE(found(tables.at("candidates"), other.personal()).size(), other.personal().size());
    QVERIFY(tables.at("photos").empty());
    QVERIFY(tables.at("candidate_access").empty());
    if (running.sqlite())
        VERIFY_NONE_OF(values, running.files().toStdString(), "the SQLite file and its WAL");

    if (web) {
        // Its sessions end with its sign-in, and the code signs in no more.
        QVERIFY(sessionEnded(*browser));
        WebBrowser phone(running.server->host(), running.server->webPort());
        QVERIFY(!signsIn(phone, p, code));
        QVERIFY(!running.examNumbers().count(p.kh));
        return;
    }

    // The registration and the score sent again under their keys: answered, not applied again,
    // with nothing of the person.
    for (const auto& [log, key] :
         {std::pair{insertLog(p), keyOf(p, "register")}, {scoreLog(id, "612.5"), keyOf(p, "score")}}) {
        if (key == keyOf(p, "score") && !scoredWithPhoto)
            continue;
        const auto again = running.apply(log, key);
        QVERIFY(again);
        QCOMPARE(again->status, 200);
        QCOMPARE(again->get_header_value("Idempotent-Replayed"), std::string("true"));
        const json answer = json::parse(again->body);
        QCOMPARE(answer,
                 json({{"errorCount", 1},
                       {"results", {{{"status", "failed"}, {"reason", AnswerSkeleton::DeletedReason}}}}}));
    }
    QVERIFY(!running.examNumbers().count(p.kh));
    QVERIFY(running.examNumbers().count(other.kh));
}

void TestPersonalData::storedAnswers_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("nothing") << "nothing";
    QTest::newRow("the office corrected the address") << "corrected";
    QTest::newRow("the office deleted the candidate") << "deleted";
    QTest::newRow("the key expired") << "expired";
}

// A stored answer keeps statuses and ids only; a repeat of its request gets the row as it is then,
// a refusal once the candidate was deleted, and a fresh apply once the key expired (expired keys are
// gone from the table at the next keyed write).
void TestPersonalData::storedAnswers()
{
    QFETCH_GLOBAL(QString, backend);
    QFETCH(QString, meanwhile);
    if (backend == QLatin1String("postgresql"))
        TALENTREG_REQUIRE_POSTGRES();
    Running running;
    QVERIFY(running.start(backend, {{QStringLiteral("rules/applyKeyDays"), QStringLiteral("2")}}));
    const Person p = person(2);
    const Person later = person(3);
    const auto first = running.apply(insertLog(p), keyOf(p, "register"));
    QVERIFY(first && first->status == 200);
    const json answer = json::parse(first->body);
    const std::int64_t id = answer["results"][0]["row"]["id"];
    QCOMPARE(answer["results"][0]["row"]["studentname"], json(p.name));
    // The key and its skeleton: nothing of the person.
    VERIFY_NONE_OF(p.all(), running.tables()["apply_keys"], "apply_keys");

    json expected = answer;
    if (meanwhile == QLatin1String("corrected")) {
        QVERIFY(
            !running.staff("correct", {{"id", id}, {"values", {{"addr", "霁川市和平路77号"}}}}).is_null());
        expected["results"][0]["row"]["addr"] = "霁川市和平路77号";
    } else if (meanwhile == QLatin1String("deleted")) {
        QVERIFY(!running.staff("delete", {{"id", id}, {"reason", "测试"}}).is_null());
        expected = {{"errorCount", 1},
                    {"results", {{{"status", "failed"}, {"reason", AnswerSkeleton::DeletedReason}}}}};
    } else if (meanwhile == QLatin1String("expired")) {
        // Three days ago, by the server's clock; and a second key of then that no one repeats.
        running.server->stop();
        const std::int64_t then = QDateTime::currentMSecsSinceEpoch() - 3 * 24 * 3600 * 1000LL;
        const std::string column = running.sqlite() ? "stored_at" : "stored_ms";
        QVERIFY(running.sql("INSERT INTO apply_keys (key, digest, answer, " + column +
                            ") VALUES ('forgotten-key-1', 'x', '{}', " + std::to_string(then) +
                            ");"
                            "UPDATE apply_keys SET " +
                            column + " = " + std::to_string(then) + ";"));
        QVERIFY(running.server->start());
        // Not answered from the key: applied again, and refused as the exam number is taken.
        expected = {{"errorCount", 1},
                    {"results", {{{"status", "failed"}, {"reason", "该考号已被报名，请核对考号"}}}}};
    }
    const auto again = running.apply(insertLog(p), keyOf(p, "register"));
    QVERIFY(again && again->status == 200);
    QCOMPARE(again->has_header("Idempotent-Replayed"), meanwhile != QLatin1String("expired"));
    QCOMPARE(json::parse(again->body), expected);
    if (meanwhile == QLatin1String("nothing"))
        QCOMPARE(again->body, first->body);

    // Another keyed write drops what expired: the key nobody repeated is gone.
    QVERIFY(running.registered(later) > 0);
    const std::string keys = running.tables()["apply_keys"];
    QCOMPARE(keys.find("forgotten-key-1") == std::string::npos, true);
    QVERIFY(keys.find(keyOf(later, "register")) != std::string::npos);
    VERIFY_NONE_OF(p.all(), keys, "apply_keys");
    VERIFY_NONE_OF(later.all(), keys, "apply_keys");
}

// A database of an earlier server: its audit lines held values and its stored answers whole rows.
// Opened by this one, they keep none, a deleted candidate's answer forgets it, and (SQLite) the
// file is rebuilt without what the earlier rows held.
void TestPersonalData::upgradeMasksEarlierRows()
{
    QFETCH_GLOBAL(QString, backend);
    if (backend == QLatin1String("postgresql"))
        TALENTREG_REQUIRE_POSTGRES();
    Running running;
    QVERIFY(running.start(backend));
    const Person kept = person(4);
    const Person gone = person(5);
    const std::int64_t keptId = running.registered(kept);
    const std::int64_t goneId = running.registered(gone);
    QVERIFY(keptId > 0 && goneId > 0);
    const auto wholeAnswer = running.apply(insertLog(kept), keyOf(kept, "register"));
    QVERIFY(wholeAnswer && wholeAnswer->status == 200);
    QVERIFY(!running.staff("delete", {{"id", goneId}, {"reason", "测试"}}).is_null());
    running.server->stop();

    // As the earlier server wrote them: values in the audit, whole rows under the keys, nothing tied.
    const auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (char c : text)
            out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    const auto oldInsert = [&](const Person& p) {
        return json({{"KH", p.kh},
                     {"sfz", "(已填写)"},
                     {"studentname", p.name},
                     {"school", p.school},
                     {"tel", p.tel},
                     {"addr", p.addr},
                     {"zhuanye", p.zhuanye}})
            .dump();
    };
    // The answer the earlier server kept for the deleted one: its whole row.
    json goneAnswer = json::parse(wholeAnswer->body);
    json& row = goneAnswer["results"][0]["row"];
    row["id"] = goneId;
    row["KH"] = gone.kh;
    row["sfz"] = gone.sfz;
    row["studentname"] = gone.name;
    row["school"] = gone.school;
    row["tel"] = gone.tel;
    row["addr"] = gone.addr;
    const auto digest = [](const json& log) {
        return "'" +
               QCryptographicHash::hash(QByteArray::fromStdString(log.dump()), QCryptographicHash::Sha256)
                   .toHex()
                   .toStdString() +
               "'";
    };
    QVERIFY(running.sql(
        "DELETE FROM apply_key_rows;"
        "UPDATE audit SET candidate_id = NULL;"
        "UPDATE audit SET changes = " +
        quoted(oldInsert(kept)) + " WHERE action = 'insert' AND kh = " + quoted(kept.kh) +
        ";"
        "UPDATE audit SET changes = " +
        quoted(oldInsert(gone)) + " WHERE action = 'insert' AND kh = " + quoted(gone.kh) +
        ";"
        "UPDATE apply_keys SET answer = " +
        quoted(wholeAnswer->body) + " WHERE key = " + quoted(keyOf(kept, "register")) +
        ";"
        "DELETE FROM apply_keys WHERE key = " +
        quoted(keyOf(gone, "register")) +
        ";"
        "INSERT INTO apply_keys (key, digest, answer) VALUES (" +
        quoted(keyOf(gone, "register")) + ", " + digest(insertLog(gone)) + ", " + quoted(goneAnswer.dump()) +
        ");"
        "INSERT INTO apply_keys (key, digest, answer) VALUES ('unreadable-key', 'old', 'not an answer');" +
        (running.sqlite() ? std::string("PRAGMA user_version = 5;")
                          : std::string("UPDATE talentreg_state SET schema_version = 4;"))));
    if (running.sqlite()) {
        // Written without zeroing, as the earlier server did: free pages may hold the old text.
        const QByteArray before = running.files();
        QVERIFY(before.contains(QByteArray::fromStdString(gone.name)));
    }

    QVERIFY(running.server->start());
    const std::map<std::string, std::string> tables = running.tables();
    for (const auto& [table, text] : tables) {
        VERIFY_NONE_OF(gone.personal(), text, table.c_str());
        if (table != "candidates")
            VERIFY_NONE_OF(kept.personal(), text, table.c_str());
    }
    QVERIFY(tables.at("apply_keys").find("unreadable-key") == std::string::npos);
    VERIFY_NONE_OF(gone.personal(), running.files().toStdString(), "the database's files");

    // The deleted candidate's key answers a refusal; the kept one's its row as it is.
    const auto goneAgain = running.apply(insertLog(gone), keyOf(gone, "register"));
    QVERIFY(goneAgain && goneAgain->status == 200);
    QCOMPARE(json::parse(goneAgain->body)["results"][0]["reason"], json(AnswerSkeleton::DeletedReason));
    const auto keptAgain = running.apply(insertLog(kept), keyOf(kept, "register"));
    QVERIFY(keptAgain && keptAgain->status == 200);
    QCOMPARE(keptAgain->body, wholeAnswer->body);
    // A staff delete afterwards still finds the upgraded lines of the kept candidate by their row.
    QVERIFY(!running.staff("delete", {{"id", keptId}, {"reason", "测试"}}).is_null());
    for (const auto& [table, text] : running.tables())
        VERIFY_NONE_OF(kept.personal(), text, table.c_str());
}

void TestPersonalData::erasure_data()
{
    QTest::addColumn<QString>("scope");
    QTest::addColumn<bool>("byCommand");
    // Of the six: 0 and 3 passed, 1 failed, 2 has no verdict, 4 passed, 5 failed. Listed: 0 (passed,
    // not admitted) and 5, and one exam number that is in no row.
    QTest::addColumn<QList<int>>("erased");
    QTest::newRow("not passed, by the route") << "not-passed" << false << QList<int>{1, 2, 5};
    QTest::newRow("not passed, by the command") << "not-passed" << true << QList<int>{1, 2, 5};
    QTest::newRow("a list, by the route") << "listed" << false << QList<int>{0, 5};
    QTest::newRow("a list, by the command") << "listed" << true << QList<int>{0, 5};
    QTest::newRow("all, by the route") << "all" << false << QList<int>{0, 1, 2, 3, 4, 5};
}

// The erasure: previewed (nothing written, a token for what it would erase), refused without the
// token or with another, then run; the office's counts are what they were, the erased are in no table
// and in no file of the database, the others are whole, and the run's audit line has counts only.
void TestPersonalData::erasure()
{
    QFETCH_GLOBAL(QString, backend);
    QFETCH(QString, scope);
    QFETCH(bool, byCommand);
    QFETCH(QList<int>, erased);
    if (backend == QLatin1String("postgresql"))
        TALENTREG_REQUIRE_POSTGRES();
    Running running;
    QVERIFY(running.start(backend, {{QStringLiteral("web/enabled"), QStringLiteral("true")}}));
    const char* const verdicts[] = {"合格", "不合格", nullptr, "合格", "合格", "不合格"};
    std::vector<Person> people;
    std::vector<std::int64_t> ids;
    for (int n = 0; n < 6; ++n) {
        people.push_back(person(n));
        ids.push_back(running.registered(people.back()));
        QVERIFY(ids.back() > 0);
        json results = {{"id", ids.back()}, {"kc", n < 3 ? "第1考场" : "第2考场"}};
        if (verdicts[n])
            results["ceshihege"] = verdicts[n];
        QVERIFY(!running.staff("results", results).is_null());
        if (n % 2 == 0)
            QCOMPARE(running.staff("import-photos", staffJpeg(people.back()))["photos"].size(),
                     std::size_t(1));
    }
    // A staff correction and a score: audit lines and a key more.
    QVERIFY(!running.staff("correct", {{"id", ids[1]}, {"values", {{"tel", "13800002222"}}}}).is_null());
    QVERIFY(running.apply(scoreLog(ids[0], "599"), keyOf(people[0], "score")));
    // A web sign-in for two of them, written as the web front writes it; and for a third the
    // office's new code, with which the candidate is signed in.
    QVERIFY(running.sql(
        "INSERT INTO candidate_access (candidate_id, origin, code_hash, session_epoch) VALUES (" +
        std::to_string(ids[1]) + ", 'web', 'aa', 0), (" + std::to_string(ids[4]) + ", 'web', 'bb', 0);"));
    const QString code = QString::fromStdString(running.staff("access-code", {{"id", ids[5]}})["code"]);
    WebBrowser browser(running.server->host(), running.server->webPort());
    QVERIFY(signsIn(browser, people[5], code));
    const json countsBefore = running.staff("counts");
    QCOMPARE(countsBefore["total"], json(6));

    const json list = json::array({people[0].kh, people[5].kh, "201899999999"});
    json request = {{"scope", scope.toStdString()}};
    if (scope == QLatin1String("listed"))
        request["examNumbers"] = list;
    QTemporaryDir dir;
    const QString listFile = dir.filePath(QStringLiteral("未录取.txt"));
    {
        QFile f(listFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (const auto& kh : list)
            f.write(QByteArray::fromStdString(kh.get<std::string>()) + "\r\n");
    }
    const QString operand = scope == QLatin1String("listed") ? listFile : scope;
    const auto command = [&](const QStringList& extra, QString* out) {
        QProcess p;
        dieWithTest(p);
        p.start(TestServer::serverExecutable(),
                QStringList{QStringLiteral("erase-personal-data"), operand, QStringLiteral("--config"),
                            running.server->configPath()} +
                    extra);
        if (!p.waitForFinished(120000))
            return -1;
        *out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        return p.exitCode();
    };

    // The preview: what would go, and nothing gone.
    std::string token;
    if (byCommand) {
        QString out;
        QCOMPARE(command({}, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("预览：将清除")), qPrintable(out));
        const auto m = QRegularExpression(QStringLiteral("--confirm ([0-9a-f]{16})")).match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        token = m.captured(1).toStdString();
        QString refused;
        QCOMPARE(command({QStringLiteral("--confirm"), QStringLiteral("0123456789abcdef")}, &refused), 1);
        QVERIFY2(refused.contains(QStringLiteral("重新预览")), qPrintable(refused));
    } else {
        json preview = request;
        preview["preview"] = true;
        const json seen = running.staff("erase-personal-data", preview);
        QCOMPARE(seen["preview"], json(true));
        QCOMPARE(seen["written"], json(false));
        QCOMPARE(seen["candidates"], json(erased.size()));
        QVERIFY(seen["auditLines"].get<qsizetype>() >= erased.size());
        QCOMPARE(seen["notFound"],
                 scope == QLatin1String("listed") ? json::array({"201899999999"}) : json::array());
        token = seen["token"];
        QCOMPARE(token.size(), std::size_t(16));
        QVERIFY(!running.staff("erase-personal-data", request, 422).is_null());
        json wrong = request;
        wrong["token"] = "0123456789abcdef";
        QVERIFY(!running.staff("erase-personal-data", wrong, 422).is_null());
    }
    QCOMPARE(running.examNumbers().size(), std::size_t(6));
    QCOMPARE(running.staff("counts")["erased"]["total"], json(0));
    const auto withoutNumber = [](const std::vector<std::array<std::string, 3>>& lines) {
        return int(
            std::count_if(lines.begin(), lines.end(), [](const auto& line) { return line[1].empty(); }));
    };
    const int anonymousBefore = withoutNumber(running.audit());

    // The run.
    if (byCommand) {
        QString out;
        QCOMPARE(command({QStringLiteral("--confirm"), QString::fromStdString(token)}, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("已清除")) && out.contains(QStringLiteral("数据库文件已重写")),
                 qPrintable(out));
    } else {
        json run = request;
        run["token"] = token;
        const json done = running.staff("erase-personal-data", run);
        QCOMPARE(done["written"], json(true));
        QCOMPARE(done["candidates"], json(erased.size()));
        QCOMPARE(done["filesRewritten"], json(true));
        int photos = 0, signIns = 0;
        for (int n : erased) {
            photos += n % 2 == 0;
            signIns += n == 1 || n == 4 || n == 5;
        }
        QCOMPARE(done["photos"], json(photos));
        QCOMPARE(done["webSignIns"], json(signIns));
        QVERIFY(done["storedAnswers"].get<qsizetype>() >= erased.size());
    }

    // The counts the office reports are the admission's still.
    const json countsAfter = running.staff("counts");
    for (const char* member : {"total", "bySubject", "byRoom", "byVerdict"})
        QCOMPARE(countsAfter[member], countsBefore[member]);
    QCOMPARE(countsAfter["erased"]["total"], json(erased.size()));

    // The erased are nowhere; the others whole.
    std::vector<std::string> erasedValues, keptValues;
    std::set<std::string> keptNumbers;
    // Person 1's phone is the corrected one.
    people[1].tel = "13800002222";
    for (int n = 0; n < 6; ++n) {
        const std::vector<std::string> v = people[std::size_t(n)].all();
        if (erased.contains(n)) {
            erasedValues.insert(erasedValues.end(), v.begin(), v.end());
        } else {
            keptValues.insert(keptValues.end(), v.begin(), v.end());
            keptNumbers.insert(people[std::size_t(n)].kh);
        }
    }
    if (erased.contains(1))
        erasedValues.push_back(person(1).tel);
    const std::map<std::string, std::string> tables = running.tables();
    for (const auto& [table, text] : tables)
        VERIFY_NONE_OF(erasedValues, text, table.c_str());
    QCOMPARE(found(tables.at("candidates"), keptValues).size(), keptValues.size());
    QCOMPARE(running.examNumbers(), keptNumbers);
    VERIFY_NONE_OF(erasedValues, running.files().toStdString(), "the database's files");
    // Every scope erases the one signed in: its session ends, its code signs in no more.
    QVERIFY(erased.contains(5));
    QVERIFY(sessionEnded(browser));
    WebBrowser phone(running.server->host(), running.server->webPort());
    QVERIFY(!signsIn(phone, people[5], code));

    // Audited by its counts, without a name or an exam number; the erased lines keep neither.
    const auto audit = running.audit();
    QCOMPARE(audit.back()[0], std::string("erase-personal-data"));
    QCOMPARE(audit.back()[1], std::string());
    const json counted = json::parse(audit.back()[2]);
    QCOMPARE(counted["scope"], json(scope.toStdString()));
    QCOMPARE(counted["candidates"], json(erased.size()));
    QVERIFY(counted["auditLines"].get<qsizetype>() >= erased.size());
    // The run's own line aside, as many lost their exam number as it says; of a value, the mark.
    QCOMPARE(withoutNumber(audit) - anonymousBefore - 1, counted["auditLines"].get<int>());
    QVERIFY(std::any_of(audit.begin(), audit.end(), [](const auto& line) {
        return line[1].empty() && line[2].find(AuditEntry::ValueErased) != std::string::npos;
    }));

    // A repeat of an erased candidate's registration shows nothing of it.
    const Person& first = people[std::size_t(erased.first())];
    const auto again = running.apply(insertLog(first), keyOf(first, "register"));
    QVERIFY(again && again->status == 200);
    QCOMPARE(json::parse(again->body)["results"][0]["reason"], json(AnswerSkeleton::DeletedReason));
}

void TestPersonalData::erasureRefused_data()
{
    QTest::addColumn<QString>("scoreStart");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("told");
    const QString open = QStringLiteral("2000-01-01T00:00:00");
    QTest::newRow("before the admission closes")
        << QStringLiteral("2100-01-01T00:00:00") << QByteArray(R"({"scope":"all","preview":true})") << 422
        << QStringLiteral("招生结束后才能清除");
    QTest::newRow("no scope") << open << QByteArray(R"({"preview":true})") << 400
                              << QStringLiteral("scope 缺失");
    QTest::newRow("an unknown scope")
        << open << QByteArray(R"({"scope":"failed","preview":true})") << 400 << QStringLiteral("scope");
    QTest::newRow("a list without exam numbers")
        << open << QByteArray(R"({"scope":"listed","preview":true})") << 400 << QStringLiteral("examNumbers");
    QTest::newRow("exam numbers without a list")
        << open << QByteArray(R"({"scope":"all","examNumbers":["201806000010"],"preview":true})") << 400
        << QStringLiteral("examNumbers");
    QTest::newRow("an identity number in the list")
        << open << QByteArray(R"({"scope":"listed","examNumbers":["201806000010","11010519491231002X"]})")
        << 422 << QStringLiteral("第 2 项不是 12 位数字");
    QTest::newRow("a run without its preview")
        << open << QByteArray(R"({"scope":"all"})") << 422 << QStringLiteral("请先预览");
}

// Refused requests erase nothing, and the refusal never echoes what the list held.
void TestPersonalData::erasureRefused()
{
    QFETCH_GLOBAL(QString, backend);
    QFETCH(QString, scoreStart);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, told);
    if (backend == QLatin1String("postgresql"))
        TALENTREG_REQUIRE_POSTGRES();
    Running running;
    QVERIFY(running.start(backend, {{QStringLiteral("calendar/scoreStart"), scoreStart}}));
    const Person p = person(0);
    QVERIFY(running.registered(p) > 0);
    const auto r = running.send("POST", Staff + "erase-personal-data", json::parse(body.toStdString()), true);
    QVERIFY(r);
    QCOMPARE(r->status, status);
    const QString error = QString::fromStdString(json::parse(r->body)["error"].get<std::string>());
    QVERIFY2(error.contains(told), qPrintable(error));
    QVERIFY(!error.contains(QStringLiteral("11010519")));
    QCOMPARE(running.examNumbers(), std::set<std::string>{p.kh});
}

QTEST_GUILESS_MAIN(TestPersonalData)
#include "TestPersonalData.moc"
