// The provider's routes through the listener's handler without sockets (screening, the account,
// routing, the JSON of apply) and the server's rules, against a real SQLite file and a real
// PostgreSQL schema.
#include "base/wire/RowSet.h"
#include "base/wire/ZstdDecoder.h"
#include "base/wire/ZstdEncoder.h"
#include "server/AccountListener.h"
#include "server/provider/CandidateProvider.h"
#include "server/provider/EncodedTable.h"
#include "server/security/Account.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateRow.h"
#include "server/store/CandidateWriter.h"
#include "server/store/PgCandidateStore.h"
#include "server/store/SqliteCandidateStore.h"
#include "tests/util/DirectExchange.h"
#include "tests/util/MockClock.h"
#include "tests/util/TestPostgres.h"
#include "tests/util/VerdictCases.h"

#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

using nlohmann::json;
using namespace CandidateSchema;

namespace {
// The account every request in these tests presents. The password holds non-ASCII characters, so
// it only matches if the Basic credentials are built from UTF-8, as basic() builds them.
const QString User = QStringLiteral("provider");
const QString Password = QStringLiteral("correct horse 电池");
// Built from the controller's own prefix, so the tests keep hitting the routes the controller
// serves even if that prefix changes.
const std::string Rows = ProviderController::pathPrefix() + "rows";
const std::string Apply = ProviderController::pathPrefix() + "apply";
// Body limit given to the handler. The size tests sit on either side of it: a Content-Length of
// 4096 passes the screen, while 4097 bytes or a declared 4097 are refused with 413.
constexpr std::size_t MaxBody = 4096;

// Builds a Basic Authorization value: "user:password" is encoded as UTF-8, then base64, then
// prefixed with "Basic ". The refused-account cases build their malformed variants by hand rather
// than through this helper.
QString basic(const QString& user, const QString& password)
{
    return QStringLiteral("Basic ") +
           QString::fromLatin1((user + QLatin1Char(':') + password).toUtf8().toBase64());
}

// Rules every test starts from: registration closes at registrationDeadline, score entry opens at
// scoreStart, and KH is required. Tests that vary a rule copy these rules, change one setting and
// call makeProvider, so only that setting differs.
ProviderRules openRules()
{
    ProviderRules rules;
    // The deadline is exclusive: registrationDeadline accepts one second before it and refuses at
    // it. scoreStart is inclusive: updateRules applies a score at that very moment.
    rules.calendar.registrationDeadline = QDateTime(QDate(2018, 6, 18), QTime(0, 0));
    rules.calendar.scoreStart = QDateTime(QDate(2018, 6, 25), QTime(0, 0));
    rules.required[KH] = true;
    return rules;
}

// DuringRegistration falls before both the deadline and scoreStart. DuringScoreEntry falls after
// scoreStart, and so after the deadline as well. Inserts are therefore refused while the clock
// shows DuringScoreEntry, and score updates are refused while it shows DuringRegistration.
const QDateTime DuringRegistration(QDate(2018, 6, 10), QTime(9, 0));
const QDateTime DuringScoreEntry(QDate(2018, 6, 26), QTime(9, 0));

// A candidate as the school's staff leaves it after the talent test.
CandidateRow seeded(const char* kh, const char* verdict)
{
    // Values are indexed by the CandidateSchema field constants. A null verdict leaves Ceshihege
    // unset, and the row set then serves it as null (the fourth seeded row).
    CandidateRow r;
    r.values[KH] = kh;
    r.values[StudentName] = "韩梅梅";
    if (verdict)
        r.values[Ceshihege] = verdict;
    return r;
}
} // namespace

// A Qt test class: each private slot is a test function, and its _data slot supplies the rows it
// runs once per row. init and cleanup wrap every row, so each row starts from a freshly seeded
// four-row table, a fresh provider and a fresh handler, with the clock set to DuringRegistration.
class TestProviderHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void refusedRequests_data();
    void refusedRequests();
    void wrongAccounts_data();
    void wrongAccounts();
    void screenBeforeBody_data();
    void screenBeforeBody();
    void rowSetHoldsSchemaAndRows();
    void insertRules_data();
    void insertRules();
    void duplicateKhWithinOneApply();
    void requiredFieldsSetting();
    void registrationDeadline();
    void updateRules_data();
    void updateRules();
    void scoreFormats_data();
    void scoreFormats();
    void verdictOpensScoreEntry_data();
    void verdictOpensScoreEntry();
    void maxErrors_data();
    void maxErrors();
    void cachedRowsFollowWrites();
    void rowsCoding_data();
    void rowsCoding();
    void compressedRowsFollowWrites();
    void compressedFramesOfUnchangedRows();
    void cachedRowsFollowOtherProcesses();
    void patchedRowsEqualFullRead_data();
    void patchedRowsEqualFullRead();
    void photoRoutes();
    void identityNumberCheck_data();
    void identityNumberCheck();
    void auditOfApply();
    void auditKeepsOnlyExamNumbers();
    void fieldLengthSettings();
    void idempotencyKey();

private:
    // Another connection to the same database, as another server process or a staff command has.
    std::unique_ptr<CandidateStore> openStore() const;
    // Rebuilds the provider and the handler over the current store with the given rules. Tests
    // call it to run under other rules; init calls it once seeding is done.
    void makeProvider(const ProviderRules& rules);
    // Every request built here carries the right account. A body also brings JSON Content-Type and
    // Content-Length headers, so a bodiless GET carries no framing headers at all.
    HttpRequest request(const std::string& method, const std::string& path,
                        const std::string& body = {}) const;
    // As the socket layer passes it: screened on its head, then handled.
    HttpResponse exchange(const HttpRequest& r) { return DirectExchange::serve(m_handler->handler(), r); }
    // Sends a change log to the apply route as compact JSON.
    HttpResponse post(const json& changeLog);
    // The default of -1 lets every change be tried: the maxErrors test shows -1 applying all good
    // changes despite failures. A non-200 answer is logged with its body and yields a null json,
    // so a caller's later member checks fail instead of parsing an error body.
    json applyOk(const std::vector<json>& changes, int maxErrors = -1);
    // Fetches the rows route without Accept-Encoding, so the body is the plain encoded row set.
    // Tests compare these bytes before and after a step to prove nothing was written.
    std::string encodedRows();
    std::size_t rowCount();

    // Created once in initTestCase and kept for the whole run. The handler is given a reference to
    // it in makeProvider.
    std::unique_ptr<Account> m_account;
    // Holds the SQLite file for that backend. It is created for the PostgreSQL backend too, but
    // openStore only uses it when no PostgreSQL database is present.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestPostgres> m_postgres;
    // Both the provider and the handler are built on this store by reference. This is why cleanup
    // and makeProvider tear them down before the store is replaced.
    std::unique_ptr<CandidateStore> m_store;
    std::unique_ptr<CandidateProvider> m_provider;
    std::unique_ptr<AccountListener> m_handler;
    // Returned by MockClock::install in init. Tests move it with setNow to cross the deadline or
    // scoreStart, and cleanup clears the clock instance.
    MockClock* m_clock = nullptr;
    // Ids of the seeded rows. They follow the seeding order, so they double as row set positions
    // plus one (id 1 is row 0).
    std::int64_t m_passedId = 0;
    std::int64_t m_failedId = 0;
    std::int64_t m_paddedPassId = 0;
};

void TestProviderHandler::initTestCase_data()
{
    // Every case runs on both backends: the rules of apply are the stores' semantics as well.
    QTest::addColumn<QString>("backend");
    // One row per backend. QFETCH_GLOBAL in init reads the value, and every test function runs
    // once under each.
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

void TestProviderHandler::initTestCase()
{
    // The password is hashed once for the whole run. The handler checks presented credentials
    // against this account.
    m_account = std::make_unique<Account>(User.toStdString(), Account::hashPassword(Password.toStdString()));
}

void TestProviderHandler::init()
{
    // The clock is installed before the store and provider are created, so anything that reads the
    // time during setup already sees the registration window.
    m_clock = MockClock::install(DuringRegistration);
    QFETCH_GLOBAL(QString, backend);
    // A fresh temporary directory per row, so each SQLite run starts from an empty file.
    m_dir = std::make_unique<QTemporaryDir>();
    if (backend == QLatin1String("postgresql")) {
        TALENTREG_REQUIRE_POSTGRES();
        m_postgres = std::make_unique<TestPostgres>();
        QVERIFY(m_postgres->isValid());
    }
    m_store = openStore();
    // Four candidates in id order: passed, failed, passed with the verdict padded by spaces, and
    // not judged. The padded verdict must still count as passed (updateRules "verdict padded"),
    // and the unjudged one must not.
    std::vector<CandidateRow> rows = {seeded("201800000001", "合格"), seeded("201800000002", "不合格"),
                                      seeded("201800000003", "  合格  "), seeded("201800000004", nullptr)};
    // Only the first candidate has a photo key. photoRoutes fetches it and expects a 404 for any
    // other key.
    rows[0].values[CandidateSchema::Photo] = "p1";
    std::size_t next = 0;
    // replaceAll pulls rows through the callback until it returns false. next counts the rows
    // handed out, so exactly four rows are written, and only the first is given a picture.
    m_store->replaceAll([&](CandidateRow& row, Picture& picture) {
        if (next == rows.size())
            return false;
        row = rows[next];
        if (next == 0)
            picture = {"image/jpeg", std::string("\xFF\xD8\xFF\xE0 fake", 9)};
        ++next;
        return true;
    });
    // The provider is built after seeding, so its first read of the table already holds all four
    // rows.
    makeProvider(openRules());
    // These ids are assumed from the insertion order. rowSetHoldsSchemaAndRows confirms that the
    // first row served has id 1.
    m_passedId = 1;
    m_failedId = 2;
    m_paddedPassId = 3;
}

void TestProviderHandler::cleanup()
{
    // Torn down in the reverse order of use. The handler refers to the provider and the store, and
    // the provider refers to the store, so both must go before the store. The store may hold a
    // connection to the test database, so it goes before that database.
    m_handler.reset();
    m_provider.reset();
    m_store.reset();
    m_postgres.reset();
    m_dir.reset();
    // Clearing the clock instance leaves no mock clock behind for the next init to replace.
    Clock::setInstance(nullptr);
}

std::unique_ptr<CandidateStore> TestProviderHandler::openStore() const
{
    // Each call opens a new connection to the same database. Tests use such a second store as
    // another server process or a staff command writing behind the provider's back.
    if (m_postgres)
        return std::make_unique<PgCandidateStore>(m_postgres->connectionString());
    return std::make_unique<SqliteCandidateStore>(m_dir->filePath(QStringLiteral("t.sqlite")));
}

void TestProviderHandler::makeProvider(const ProviderRules& rules)
{
    // The old handler refers to the old provider, which the next assignment destroys, so the
    // handler is reset first to avoid keeping a reference to a destroyed provider even briefly.
    m_handler.reset();
    m_provider = std::make_unique<CandidateProvider>(*m_store, rules);
    // The same MaxBody value is given for both size arguments.
    m_handler = std::make_unique<AccountListener>(*m_store, *m_provider, *m_account, MaxBody, MaxBody);
}

HttpRequest TestProviderHandler::request(const std::string& method, const std::string& path,
                                         const std::string& body) const
{
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.body = body;
    // Added to every request built here. wrongAccounts and screenBeforeBody assemble their own
    // requests so they can send other credentials or none.
    r.headers.emplace("Authorization", basic(User, Password).toStdString());
    if (!body.empty()) {
        r.headers.emplace("Content-Type", "application/json");
        r.headers.emplace("Content-Length", std::to_string(body.size()));
    }
    return r;
}

HttpResponse TestProviderHandler::post(const json& changeLog)
{
    return exchange(request("POST", Apply, changeLog.dump()));
}

json TestProviderHandler::applyOk(const std::vector<json>& changes, int maxErrors)
{
    // maxErrors and the changes are wrapped in the top-level object that the apply route requires.
    // refusedRequests shows that a missing maxErrors or any extra member gets a 400.
    const HttpResponse r = post({{"maxErrors", maxErrors}, {"changes", json(changes)}});
    if (r.status() != 200)
        qWarning("apply answered %d: %s", r.status(), r.body().c_str());
    return r.status() == 200 ? json::parse(r.body()) : json();
}

std::string TestProviderHandler::encodedRows()
{
    return exchange(request("GET", Rows)).body();
}

std::size_t TestProviderHandler::rowCount()
{
    // Decodes the plain row set and counts its rows: four after init, plus one for each applied
    // insert.
    return wire::RowSet::decode(encodedRows()).rowCount();
}

void TestProviderHandler::refusedRequests_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    // Paths and bodies are held as raw text and bytes so that malformed JSON, invalid UTF-8 and
    // duplicate members can be sent exactly as written.
    const QString apply = QString::fromStdString(Apply);
    const QString json = QStringLiteral("application/json");
    const QByteArray insert = R"({"kind":"insert","values":{"KH":"201811111111"}})";
    // Splices raw text into a change log. For example, log(insert, "0.5") gives
    // {"maxErrors":0.5,"changes":[...]}, with maxErrors written verbatim so that texts, fractions
    // and huge numbers reach the parser unaltered.
    auto log = [](const QByteArray& changes, const QByteArray& maxErrors = "0") {
        return QByteArray(R"({"maxErrors":)") + maxErrors + R"(,"changes":[)" + changes + "]}";
    };

    // A body cut off in the middle of the changes array.
    QTest::newRow("malformed JSON") << "POST" << apply << json << QByteArray(R"({"maxErrors":0,"changes":[)")
                                    << 400;
    // The two raw bytes spliced into the KH value make the body invalid UTF-8, as the row's name
    // says.
    QTest::newRow("invalid UTF-8") << "POST" << apply << json
                                   << log(R"({"kind":"insert","values":{"KH":"2018)" +
                                          QByteArray("\xC3\x28") + R"("}})")
                                   << 400;
    // Text columns hold no NUL on either backend.
    QTest::newRow("NUL in a value")
        << "POST" << apply << json
        << log(R"({"kind":"insert","values":{"KH":"201811111111","tel":"1\u00002"}})") << 400;
    // A valid JSON array, but the top level must be an object.
    QTest::newRow("not an object") << "POST" << apply << json << QByteArray("[]") << 400;
    QTest::newRow("maxErrors missing") << "POST" << apply << json << QByteArray(R"({"changes":[]})") << 400;
    // maxErrors must be a JSON integer of at least -1: a quoted number, a fraction and -2 are each
    // refused.
    QTest::newRow("maxErrors text") << "POST" << apply << json << log(insert, R"("0")") << 400;
    QTest::newRow("maxErrors fraction") << "POST" << apply << json << log(insert, "0.5") << 400;
    QTest::newRow("maxErrors below -1") << "POST" << apply << json << log(insert, "-2") << 400;
    QTest::newRow("changes not array")
        << "POST" << apply << json << QByteArray(R"({"maxErrors":0,"changes":{}})") << 400;
    QTest::newRow("unknown top member")
        << "POST" << apply << json << QByteArray(R"({"maxErrors":0,"changes":[],"force":true})") << 400;
    // Only insert and update are accepted as kinds.
    QTest::newRow("unknown kind") << "POST" << apply << json << log(R"({"kind":"delete","id":1,"values":{}})")
                                  << 400;
    QTest::newRow("change member unknown")
        << "POST" << apply << json << log(R"({"kind":"insert","values":{"KH":"201811111111"},"x":1})") << 400;
    // An insert must not name an id, and an update must name one as a JSON integer.
    QTest::newRow("insert with id") << "POST" << apply << json
                                    << log(R"({"kind":"insert","id":5,"values":{"KH":"201811111111"}})")
                                    << 400;
    QTest::newRow("update without id")
        << "POST" << apply << json << log(R"({"kind":"update","values":{"zkcj":"500"}})") << 400;
    QTest::newRow("update id text") << "POST" << apply << json
                                    << log(R"({"kind":"update","id":"1","values":{"zkcj":"500"}})") << 400;
    QTest::newRow("values missing") << "POST" << apply << json << log(R"({"kind":"insert"})") << 400;
    // Field values must be JSON strings or null. Numbers and arrays are refused, even for a KH
    // that is otherwise well formed.
    QTest::newRow("value number") << "POST" << apply << json
                                  << log(R"({"kind":"insert","values":{"KH":201811111111}})") << 400;
    QTest::newRow("value array") << "POST" << apply << json
                                 << log(R"({"kind":"insert","values":{"KH":["x"]}})") << 400;
    QTest::newRow("unknown field") << "POST" << apply << json
                                   << log(R"({"kind":"insert","values":{"KH":"201811111111","email":"a@b"}})")
                                   << 400;
    // Field names match without regard to case (insertRules accepts "kh"), so "KH" and "kh" name
    // the same field twice and the request is refused.
    QTest::newRow("field twice by case")
        << "POST" << apply << json
        << log(R"({"kind":"insert","values":{"KH":"201811111111","kh":"201822222222"}})") << 400;
    // A good change before a bad one: the whole request is refused, so the good one is not written either.
    QTest::newRow("bad after good") << "POST" << apply << json
                                    << log(insert + R"(,{"kind":"insert","values":{"KH":12}})") << 400;
    // What a plain JSON parse would take silently, or escape with as another exception.
    QTest::newRow("member twice") << "POST" << apply << json
                                  << log(R"({"kind":"update","id":2,"id":3,"values":{"zkcj":"500"}})") << 400;
    QTest::newRow("top member twice")
        << "POST" << apply << json << QByteArray(R"({"maxErrors":0,"maxErrors":-1,"changes":[]})") << 400;
    // 1e400 is beyond the range of a double.
    QTest::newRow("maxErrors beyond double") << "POST" << apply << json << log(insert, "1e400") << 400;
    // The id is 2^64, one more than the largest unsigned 64-bit value.
    QTest::newRow("id beyond 64 bits")
        << "POST" << apply << json
        << log(R"({"kind":"update","id":18446744073709551616,"values":{"zkcj":"1"}})") << 400;
    // One thousand nested arrays placed as a change.
    QTest::newRow("nested deeply") << "POST" << apply << json
                                   << log(QByteArray(1000, '[') + QByteArray(1000, ']')) << 400;
    {
        // 101 inserts whose KH values run "2018" followed by 10000000 up to 10000100 (for example
        // 201810000000), each well formed and distinct. The 413 therefore comes from the number of
        // changes alone.
        QByteArray many;
        for (int i = 0; i < 101; ++i)
            many += (i ? "," : "") + QByteArray(R"({"kind":"insert","values":{"KH":"2018)") +
                    QByteArray::number(10000000 + i) + R"("}})";
        // maxErrors is -1, so no error limit is involved in the refusal.
        QTest::newRow("more changes than an apply may hold")
            << "POST" << apply << json << log(many, "-1") << 413;
    }
    QTest::newRow("wrong content type")
        << "POST" << apply << QStringLiteral("text/plain") << log(insert) << 415;
    // 4097 spaces, one byte over the limit. The size is refused with 413 before the body is judged
    // as JSON.
    QTest::newRow("body over limit") << "POST" << apply << json << QByteArray(int(MaxBody) + 1, ' ') << 413;
    // A path outside the controller's prefix.
    QTest::newRow("unknown path") << "GET"
                                  << QStringLiteral("/datasnap/TServerMethods1/DataSetProvider2/rows")
                                  << QString() << QByteArray() << 404;
    QTest::newRow("unknown operation")
        << "POST" << QString::fromStdString(ProviderController::pathPrefix() + "delete") << json
        << log(insert) << 404;
    QTest::newRow("path outside context")
        << "GET" << QStringLiteral("/rows") << QString() << QByteArray() << 404;
    // A photo key containing a slash is not found, so it cannot reach another path.
    QTest::newRow("photo key with slash")
        << "GET" << QString::fromStdString(ProviderController::pathPrefix() + "photo/../x") << QString()
        << QByteArray() << 404;
    // Known routes used with the wrong method get 405. The test also requires an Allow header on
    // these answers.
    QTest::newRow("GET apply") << "GET" << apply << QString() << QByteArray() << 405;
    QTest::newRow("PUT apply") << "PUT" << apply << json << log(insert) << 405;
    QTest::newRow("POST rows") << "POST" << QString::fromStdString(Rows) << json << log(insert) << 405;
    QTest::newRow("DELETE rows") << "DELETE" << QString::fromStdString(Rows) << QString() << QByteArray()
                                 << 405;
}

void TestProviderHandler::refusedRequests()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, status);

    // A snapshot of the served bytes, compared after the refusal to prove that nothing was
    // written.
    const std::string before = encodedRows();
    // The request is built without a body, so it has no Content-Type or Content-Length. The body
    // is set afterwards, and a content type is added only when the row gives one, so the GET rows
    // send none.
    HttpRequest r = request(method.toStdString(), path.toStdString());
    r.body = body.toStdString();
    if (!contentType.isEmpty())
        r.headers.emplace("Content-Type", contentType.toStdString());
    const HttpResponse answer = exchange(r);

    QCOMPARE(answer.status(), status);
    // Every refusal explains itself in a JSON error body.
    const json error = json::parse(answer.body(), nullptr, false);
    QVERIFY2(error.is_object() && error.contains("error") && error["error"].is_string() &&
                 !error["error"].get<std::string>().empty(),
             answer.body().c_str());
    if (status == 405)
        QVERIFY(!answer.header("Allow").empty());
    QCOMPARE(encodedRows(), before);
}

void TestProviderHandler::wrongAccounts_data()
{
    QTest::addColumn<QStringList>("authorization"); // every Authorization header sent
    const QString good = basic(User, Password);
    // No Authorization header at all.
    QTest::newRow("none") << QStringList();
    QTest::newRow("empty") << QStringList{QString()};
    // The right credentials under another scheme: mid(6) drops the six characters of "Basic ".
    QTest::newRow("other scheme") << QStringList{QStringLiteral("Bearer ") + good.mid(6)};
    QTest::newRow("not base64") << QStringList{QStringLiteral("Basic ***")};
    // The user and the password joined without the colon that separates them.
    QTest::newRow("no colon") << QStringList{QStringLiteral("Basic ") +
                                             QString::fromLatin1((User + Password).toUtf8().toBase64())};
    QTest::newRow("wrong password") << QStringList{basic(User, Password + QLatin1Char('x'))};
    // Every prefix of the password must fail, not only a wrong one.
    QTest::newRow("password prefix") << QStringList{basic(User, Password.left(Password.size() - 1))};
    QTest::newRow("empty password") << QStringList{basic(User, QString())};
    QTest::newRow("wrong user") << QStringList{basic(QStringLiteral("admin"), Password)};
    // User names are compared with case.
    QTest::newRow("user case differs") << QStringList{basic(User.toUpper(), Password)};
    // The colon moves inside: the decoded credentials read user, colon, the password's first three
    // characters, colon, and the rest of the password. No way of splitting at a colon gives back
    // both the right user and the right password.
    QTest::newRow("user and password shifted")
        << QStringList{basic(User + QLatin1Char(':') + Password.left(3), Password.mid(3))};
    // Two copies of the right header are refused too, so a duplicate Authorization header never
    // authenticates.
    QTest::newRow("two headers") << QStringList{good, good};
}

void TestProviderHandler::wrongAccounts()
{
    QFETCH(QStringList, authorization);
    // Verify the right account once first: a remembered success must not open the door to others.
    QCOMPARE(exchange(request("GET", Rows)).status(), 200);
    const std::string before = encodedRows();

    // An insert that would add a row if it got through. The final comparison of encodedRows shows
    // that it did not.
    const json log = {{"maxErrors", -1},
                      {"changes", {{{"kind", "insert"}, {"values", {{"KH", "201899999999"}}}}}}};
    for (const std::string& path : {Apply, Rows}) {
        HttpRequest r;
        // Each route is tried with the method it accepts, so a 401 comes from the account and not
        // from a 405.
        r.method = path == Apply ? "POST" : "GET";
        r.path = path;
        if (path == Apply) {
            r.body = log.dump();
            r.headers.emplace("Content-Type", "application/json");
        }
        // Each value becomes its own Authorization entry. "none" adds none, and "two headers" adds
        // two.
        for (const QString& value : authorization)
            r.headers.emplace("Authorization", value.toStdString());
        const HttpResponse answer = exchange(r);
        QCOMPARE(answer.status(), 401);
        // The challenge must name the Basic scheme at the start of the header.
        QVERIFY(answer.header("WWW-Authenticate").find("Basic") == 0);
        // Nothing of the table leaks.
        QVERIFY(answer.body().find("201800000001") == std::string::npos);
    }
    // No request in the loop changed the table.
    QCOMPARE(encodedRows(), before);
}

void TestProviderHandler::screenBeforeBody_data()
{
    QTest::addColumn<QStringList>("headers"); // name: value
    QTest::addColumn<bool>("account");        // the right one, or none
    QTest::addColumn<int>("status");
    // Any Transfer-Encoding is refused with 411, even together with a Content-Length, so the body
    // length is always taken from Content-Length alone.
    QTest::newRow("chunked") << QStringList{QStringLiteral("Transfer-Encoding: chunked")} << false << 411;
    QTest::newRow("any transfer coding")
        << QStringList{QStringLiteral("Transfer-Encoding: gzip"), QStringLiteral("Content-Length: 10")}
        << false << 411;
    // 413 is returned with or without the account, which shows that size is screened before
    // credentials.
    QTest::newRow("over limit") << QStringList{QStringLiteral("Content-Length: %1").arg(MaxBody + 1)} << false
                                << 413;
    QTest::newRow("over limit, with the account")
        << QStringList{QStringLiteral("Content-Length: %1").arg(MaxBody + 1)} << true << 413;
    QTest::newRow("huge") << QStringList{QStringLiteral("Content-Length: 99999999999999999")} << false << 413;
    // Content-Length must be a single plain decimal number: trailing letters, a sign or a repeated
    // header each give 400.
    QTest::newRow("not a number") << QStringList{QStringLiteral("Content-Length: 12abc")} << false << 400;
    QTest::newRow("negative") << QStringList{QStringLiteral("Content-Length: -1")} << false << 400;
    QTest::newRow("twice") << QStringList{QStringLiteral("Content-Length: 10"),
                                          QStringLiteral("Content-Length: 10")}
                           << false << 400;
    // With the account present, a wrong declared type is refused on the head with 415 before any
    // body is read.
    QTest::newRow("wrong type") << QStringList{QStringLiteral("Content-Length: 10"),
                                               QStringLiteral("Content-Type: text/plain")}
                                << true << 415;
    // The account is checked on the head too: without one no body is read at all.
    QTest::newRow("at limit, no account")
        << QStringList{QStringLiteral("Content-Length: %1").arg(MaxBody)} << false << 401;
    QTest::newRow("no body, no account") << QStringList() << false << 401;
    // 0 stands for no refusal: a head declaring exactly MaxBody bytes, or no body at all, passes
    // the screen when the account is right.
    QTest::newRow("at limit") << QStringList{QStringLiteral("Content-Length: %1").arg(MaxBody),
                                             QStringLiteral("Content-Type: application/json")}
                              << true << 0;
    QTest::newRow("no body") << QStringList{QStringLiteral("Content-Type: application/json")} << true << 0;
}

void TestProviderHandler::screenBeforeBody()
{
    QFETCH(QStringList, headers);
    QFETCH(bool, account);
    QFETCH(int, status);
    HttpRequest head;
    head.method = "POST";
    head.path = Apply;
    for (const QString& h : headers) {
        // Splits "name: value" at the first colon and skips the colon and the single space after
        // it.
        const qsizetype colon = h.indexOf(QLatin1Char(':'));
        head.headers.emplace(h.left(colon).toStdString(), h.mid(colon + 2).toStdString());
    }
    if (account)
        head.headers.emplace("Authorization", basic(User, Password).toStdString());
    // Framing and size are refused before any account is looked at: the body must not be read
    // for anyone.
    const std::optional<HttpResponse> refused = DirectExchange::screen(m_handler->handler(), head);
    QCOMPARE(refused ? refused->status() : 0, status);
}

void TestProviderHandler::rowSetHoldsSchemaAndRows()
{
    const HttpResponse answer = exchange(request("GET", Rows));
    QCOMPARE(answer.status(), 200);
    // The row set is served under its own media type, and its encoding time is reported in
    // Server-Timing. A cached answer reports exactly "encode;dur=0.000", as cachedRowsFollowWrites
    // checks.
    QCOMPARE(answer.header("Content-Type"), std::string("application/vnd.talentreg.rowset"));
    QVERIFY(answer.header("Server-Timing").rfind("encode;dur=", 0) == 0);

    const wire::RowSet rs = wire::RowSet::decode(answer.body());
    // The served field names in schema order. The loop requires the row set to hold them at the
    // positions of the CandidateSchema constants.
    const char* names[] = {"id",      "KH",     "sfz", "studentname", "school", "tel",       "addr",
                           "zhuanye", "ceshih", "sex", "kc",          "zkcj",   "ceshihege", "photo"};
    QCOMPARE(rs.fieldCount(), std::size_t(FieldCount));
    for (int i = 0; i < FieldCount; ++i)
        QCOMPARE(rs.fields()[i].name, std::string(names[i]));
    QCOMPARE(rs.fields()[Id].type, wire::FieldType::Integer);
    QCOMPARE(rs.fields()[CandidateSchema::Photo].type, wire::FieldType::Graphic);
    // KH is 12 characters wide and sfz 18, the widths the apply rules hold values to.
    QCOMPARE(rs.fields()[KH].size, 12);
    QCOMPARE(rs.fields()[Sfz].size, 18);
    // KH is required because openRules sets it. StudentName is not required unless the rules say
    // so, as requiredFieldsSetting shows.
    QVERIFY(rs.fields()[KH].required);
    QVERIFY(!rs.fields()[StudentName].required);

    QCOMPARE(rs.rowCount(), std::size_t(4));
    // Values are served as text, the integer id included. The padded verdict keeps its spaces, and
    // unset cells are null rather than empty.
    QCOMPARE(rs.value(0, Id), std::string_view("1"));
    QCOMPARE(rs.value(0, CandidateSchema::Photo), std::string_view("p1"));
    QVERIFY(rs.isNull(1, CandidateSchema::Photo));
    QCOMPARE(rs.value(2, Ceshihege), std::string_view("  合格  "));
    QVERIFY(rs.isNull(3, Ceshihege));
}

void TestProviderHandler::insertRules_data()
{
    QTest::addColumn<QByteArray>("values"); // JSON object
    QTest::addColumn<QString>("reason");    // empty: applied

    // zhuanye ends in spaces. insertRules checks that it is stored and served with those spaces
    // intact.
    QTest::newRow("registration fields") << QByteArray(R"({"KH":"201812345678","sfz":"11010519491231002X",
        "studentname":"李雷","school":"城南中学","tel":"13800000000","addr":"人民路1号","zhuanye":"器乐        "})")
                                         << QString();
    QTest::newRow("names without case")
        << QByteArray(R"({"kh":"201812345678","STUDENTNAME":"李雷"})") << QString();
    // null for a server-owned column is taken as "not given" and accepted, while any string there
    // is refused with that column's label (the verdict, score, id, photo and room rows).
    QTest::newRow("server column null")
        << QByteArray(R"({"KH":"201812345678","ceshihege":null,"id":null})") << QString();
    QTest::newRow("verdict") << QByteArray(R"({"KH":"201812345678","ceshihege":"合格"})")
                             << QStringLiteral("专业测试结果");
    QTest::newRow("score") << QByteArray(R"({"KH":"201812345678","zkcj":"700"})")
                           << QStringLiteral("中考成绩");
    QTest::newRow("id") << QByteArray(R"({"KH":"201812345678","id":"1"})") << QStringLiteral("记录编号");
    QTest::newRow("photo") << QByteArray(R"({"KH":"201812345678","photo":"p1"})") << QStringLiteral("照片");
    QTest::newRow("room") << QByteArray(R"({"KH":"201812345678","kc":"第1考场"})") << QStringLiteral("考场");
    QTest::newRow("KH missing") << QByteArray(R"({"studentname":"李雷"})")
                                << QStringLiteral("请填写中考准考证号");
    QTest::newRow("KH null") << QByteArray(R"({"KH":null})") << QStringLiteral("请填写中考准考证号");
    // Twelve spaces count as a missing KH, not as a badly formed one.
    QTest::newRow("KH twelve spaces")
        << QByteArray(R"({"KH":"            "})") << QStringLiteral("请填写中考准考证号");
    QTest::newRow("KH eleven digits") << QByteArray(R"({"KH":"20181234567"})") << QStringLiteral("12位数字");
    QTest::newRow("KH thirteen digits")
        << QByteArray(R"({"KH":"2018123456789"})") << QStringLiteral("12位数字");
    QTest::newRow("KH trailing space")
        << QByteArray(R"({"KH":"20181234567 "})") << QStringLiteral("12位数字");
    QTest::newRow("KH letter") << QByteArray(R"({"KH":"20181234567a"})") << QStringLiteral("12位数字");
    // KH is not normalised the way scores are: full-width digits fail the twelve-digit rule.
    QTest::newRow("KH full-width digits")
        << QByteArray(R"({"KH":"２０１８１２３４５６７８"})") << QStringLiteral("12位数字");
    // The KH of the first seeded candidate, so the insert is refused as already registered.
    QTest::newRow("KH taken") << QByteArray(R"({"KH":"201800000001","studentname":"冒名"})")
                              << QStringLiteral("该考号已被报名，请核对考号");
    QTest::newRow("sfz too long") << QByteArray(R"({"KH":"201812345678","sfz":"11010519491231002X1"})")
                                  << QStringLiteral("身份证号不能超过18个字符");
}

void TestProviderHandler::insertRules()
{
    QFETCH(QByteArray, values);
    QFETCH(QString, reason);
    const json given = json::parse(values.toStdString());
    const json answer = applyOk({{{"kind", "insert"}, {"values", given}}});
    QVERIFY(!answer.is_null());
    // A single change, so its result is the first entry of results.
    const json& result = answer["results"][0];
    const wire::RowSet rs = wire::RowSet::decode(encodedRows());

    if (reason.isEmpty()) {
        QCOMPARE(answer["errorCount"].get<int>(), 0);
        QCOMPARE(result["status"].get<std::string>(), std::string("applied"));
        const json& row = result["row"];
        QCOMPARE(row.size(), std::size_t(FieldCount));
        // The insert gets id 5, the first id after the four seeded rows. The served row carries
        // all FieldCount columns, with the verdict and photo null.
        QCOMPARE(row["id"].get<std::int64_t>(), std::int64_t(5));
        QVERIFY(row["ceshihege"].is_null());
        QVERIFY(row["photo"].is_null());
        QCOMPARE(rs.rowCount(), std::size_t(5));
        // Stored exactly as given, trailing spaces included, and served so.
        for (const auto& [name, value] : given.items()) {
            // column(field).name is the canonical name, so a value given as "kh" or "STUDENTNAME"
            // is looked up in the row under "KH" or "studentname".
            const int field = *fieldByName(name);
            // Nulls were given only for server columns. The row holds the server's value there (id
            // 5), so those columns are not compared.
            if (value.is_null())
                continue;
            QCOMPARE(row[std::string(column(field).name)], value);
            // Row index 4 is the fifth row, the one just inserted.
            QCOMPARE(rs.value(4, field), std::string_view(value.get_ref<const std::string&>()));
        }
        return;
    }
    // On failure the change counts once in errorCount and the table keeps its four rows.
    QCOMPARE(answer["errorCount"].get<int>(), 1);
    QCOMPARE(result["status"].get<std::string>(), std::string("failed"));
    const QString told = QString::fromStdString(result["reason"].get<std::string>());
    QVERIFY2(told.contains(reason), qPrintable(told));
    QCOMPARE(rs.rowCount(), std::size_t(4));
}

void TestProviderHandler::duplicateKhWithinOneApply()
{
    const json insert = {{"kind", "insert"},
                         {"values", {{"KH", "201877777777"}, {"sfz", "11010519491231002X"}}}};
    // The same insert twice in one apply: the second sees the first's write and is refused for the
    // taken KH.
    const json answer = applyOk({insert, insert});
    QCOMPARE(answer["results"][0]["status"].get<std::string>(), std::string("applied"));
    QCOMPARE(answer["results"][1]["status"].get<std::string>(), std::string("failed"));
    QCOMPARE(answer["results"][1]["reason"].get<std::string>(), std::string("该考号已被报名，请核对考号"));
    // The server tells the sex from the identity number.
    QCOMPARE(answer["results"][0]["row"]["sex"].get<std::string>(), std::string("女"));
    // Four seeded rows plus the one applied insert.
    QCOMPARE(rowCount(), std::size_t(5));
}

void TestProviderHandler::requiredFieldsSetting()
{
    ProviderRules rules = openRules();
    rules.required[StudentName] = true;
    rules.required[Zhuanye] = true;
    // Making fields required changes both the served schema and the apply rules.
    makeProvider(rules);

    const wire::RowSet rs = wire::RowSet::decode(encodedRows());
    QVERIFY(rs.fields()[StudentName].required);
    QVERIFY(rs.fields()[Zhuanye].required);
    QVERIFY(!rs.fields()[School].required);

    // The first insert omits the name and the second gives only spaces; both fail with the same
    // reason. The third is complete, so errorCount is 2 and the table gains one row.
    const json answer =
        applyOk({{{"kind", "insert"}, {"values", {{"KH", "201812121212"}, {"zhuanye", "国画"}}}},
                 {{"kind", "insert"},
                  {"values", {{"KH", "201812121213"}, {"studentname", "  "}, {"zhuanye", "国画"}}}},
                 {{"kind", "insert"},
                  {"values", {{"KH", "201812121214"}, {"studentname", "李雷"}, {"zhuanye", "国画"}}}}});
    QCOMPARE(answer["errorCount"].get<int>(), 2);
    QCOMPARE(answer["results"][0]["reason"].get<std::string>(), std::string("请填写姓名"));
    QCOMPARE(answer["results"][1]["reason"].get<std::string>(), std::string("请填写姓名"));
    QCOMPARE(answer["results"][2]["status"].get<std::string>(), std::string("applied"));
}

void TestProviderHandler::registrationDeadline()
{
    const json insert = {{"kind", "insert"}, {"values", {{"KH", "201866666666"}}}};
    // The last moment before the deadline still counts; the deadline itself does not.
    m_clock->setNow(QDateTime(QDate(2018, 6, 17), QTime(23, 59, 59)));
    // Applied at the last second, which leaves five rows. The insert at the deadline itself then
    // fails, and the count stays five.
    QCOMPARE(applyOk({insert})["results"][0]["status"].get<std::string>(), std::string("applied"));

    m_clock->setNow(QDateTime(QDate(2018, 6, 18), QTime(0, 0)));
    const json late = {{"kind", "insert"}, {"values", {{"KH", "201866666667"}}}};
    const json answer = applyOk({late});
    QCOMPARE(answer["results"][0]["status"].get<std::string>(), std::string("failed"));
    QVERIFY(QString::fromStdString(answer["results"][0]["reason"].get<std::string>())
                .contains(QStringLiteral("截止")));
    QCOMPARE(rowCount(), std::size_t(5));
}

void TestProviderHandler::updateRules_data()
{
    QTest::addColumn<QDateTime>("now");
    // The seeded rows' roles by id. 99 names no row at all.
    QTest::addColumn<int>("row"); // 1 passed, 2 failed the test, 3 passed with padding, 4 not judged, 99 none
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<QString>("reason");

    const QByteArray score = R"({"zkcj":"562.5"})";
    QTest::newRow("passed") << DuringScoreEntry << 1 << score << QString();
    QTest::newRow("verdict padded") << DuringScoreEntry << 3 << score << QString();
    QTest::newRow("score start itself")
        << QDateTime(QDate(2018, 6, 25), QTime(0, 0)) << 1 << score << QString();
    // Field names in updates match without case as well.
    QTest::newRow("name case") << DuringScoreEntry << 1 << QByteArray(R"({"ZKCJ":"600"})") << QString();
    QTest::newRow("not passed") << DuringScoreEntry << 2 << score
                                << QStringLiteral("专业测试合格的考生才能添加中考成绩");
    QTest::newRow("not judged") << DuringScoreEntry << 4 << score
                                << QStringLiteral("专业测试合格的考生才能添加中考成绩");
    // One second before scoreStart, so the update is refused.
    QTest::newRow("before score start")
        << QDateTime(QDate(2018, 6, 24), QTime(23, 59, 59)) << 1 << score << QStringLiteral("起才能添加");
    QTest::newRow("registration field") << DuringScoreEntry << 1 << QByteArray(R"({"studentname":"李雷"})")
                                        << QStringLiteral("报名信息保存后不能修改");
    // An update is refused as a whole when any field other than the score is in it, even alongside
    // a valid score.
    QTest::newRow("score with name") << DuringScoreEntry << 1
                                     << QByteArray(R"({"zkcj":"600","studentname":"李雷"})")
                                     << QStringLiteral("报名信息保存后不能修改");
    QTest::newRow("verdict") << DuringScoreEntry << 2 << QByteArray(R"({"ceshihege":"合格"})")
                             << QStringLiteral("报名信息保存后不能修改");
    QTest::newRow("KH") << DuringScoreEntry << 1 << QByteArray(R"({"KH":"201800000009"})")
                        << QStringLiteral("报名信息保存后不能修改");
    // An update without values is refused as having nothing to save.
    QTest::newRow("nothing") << DuringScoreEntry << 1 << QByteArray("{}") << QStringLiteral("没有要保存的");
    QTest::newRow("no such row") << DuringScoreEntry << 99 << score << QStringLiteral("找不到");
}

void TestProviderHandler::updateRules()
{
    QFETCH(QDateTime, now);
    QFETCH(int, row);
    QFETCH(QByteArray, values);
    QFETCH(QString, reason);
    m_clock->setNow(now);
    // Failure paths compare the served bytes against this snapshot.
    const std::string before = encodedRows();
    const json given = json::parse(values.toStdString());
    // The update is sent with the seeded row's id, so the row number from the data row doubles as
    // the id.
    const json answer = applyOk({{{"kind", "update"}, {"id", row}, {"values", given}}});
    const json& result = answer["results"][0];

    if (reason.isEmpty()) {
        QCOMPARE(result["status"].get<std::string>(), std::string("applied"));
        // Every applied row in updateRules_data gives exactly one member, the score, so the first
        // value is the score to expect.
        const std::string score = given.begin().value().get<std::string>();
        QCOMPARE(result["row"]["zkcj"].get<std::string>(), score);
        QCOMPARE(result["row"]["id"].get<int>(), row);
        const wire::RowSet rs = wire::RowSet::decode(encodedRows());
        // Ids 1 to 4 are served in order, so id n is at row index n - 1.
        QCOMPARE(rs.value(std::size_t(row - 1), Zkcj), std::string_view(score));
        return;
    }
    QCOMPARE(result["status"].get<std::string>(), std::string("failed"));
    const QString told = QString::fromStdString(result["reason"].get<std::string>());
    QVERIFY2(told.contains(reason), qPrintable(told));
    QCOMPARE(encodedRows(), before);
}

void TestProviderHandler::verdictOpensScoreEntry_data()
{
    // The verdicts the client and the console are held to as well.
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<bool>("passed");
    for (const VerdictCase& c : VerdictCases)
        QTest::newRow(c.name) << c.verdict << c.passed;
}

void TestProviderHandler::verdictOpensScoreEntry()
{
    QFETCH(QString, verdict);
    QFETCH(bool, passed);
    // Left by the office (or by anything else that wrote the database) on the candidate who failed.
    m_store->write([&](CandidateWriter& writer) {
        // The results are written straight into the store on the failed candidate, outside the
        // provider's apply. Only the verdict varies, and a null QString in the case table becomes
        // no verdict at all.
        writer.setResults(m_failedId, std::nullopt, std::nullopt,
                          verdict.isNull() ? std::nullopt
                                           : std::optional<std::string>(verdict.toStdString()));
    });
    // Called after writing behind the provider, and before the score update that depends on the
    // verdict just written.
    m_provider->invalidate();
    m_clock->setNow(DuringScoreEntry);
    // The score update is allowed or refused purely on the verdict written above, with the clock
    // inside score entry.
    const json answer = applyOk({{{"kind", "update"}, {"id", m_failedId}, {"values", {{"zkcj", "600"}}}}});
    const json& result = answer["results"][0];
    QCOMPARE(result["status"].get<std::string>(), std::string(passed ? "applied" : "failed"));
    if (!passed)
        QCOMPARE(result["reason"].get<std::string>(), std::string("专业测试合格的考生才能添加中考成绩"));
    const wire::RowSet rs = wire::RowSet::decode(encodedRows());
    // A refused score leaves the cell null, and the row set then gives an empty view for it.
    QCOMPARE(rs.value(std::size_t(m_failedId - 1), Zkcj), std::string_view(passed ? "600" : ""));
    QCOMPARE(rs.isNull(std::size_t(m_failedId - 1), Zkcj), !passed);
}

void TestProviderHandler::scoreFormats_data()
{
    QTest::addColumn<QByteArray>("score"); // JSON value
    // The stored value doubles as the verdict: a null QString means the score must be refused.
    QTest::addColumn<QString>("stored");   // what the table then holds; null: refused
    const QString refused;
    QTest::newRow("whole") << QByteArray(R"("562")") << "562";
    QTest::newRow("one decimal") << QByteArray(R"("562.5")") << "562.5";
    QTest::newRow("zero") << QByteArray(R"("0")") << "0";
    QTest::newRow("zero point zero") << QByteArray(R"("0.0")") << "0.0";
    QTest::newRow("maximum") << QByteArray(R"("750")") << "750";
    QTest::newRow("maximum point zero") << QByteArray(R"("750.0")") << "750.0";
    // The range is 0 to 750 with at most one decimal: 750.0 passes, 750.1 fails, and so does a
    // second decimal.
    QTest::newRow("above maximum") << QByteArray(R"("750.1")") << refused;
    QTest::newRow("far above") << QByteArray(R"("99999999")") << refused;
    QTest::newRow("negative") << QByteArray(R"("-1")") << refused;
    QTest::newRow("two decimals") << QByteArray(R"("562.25")") << refused;
    QTest::newRow("leading point") << QByteArray(R"(".5")") << refused;
    QTest::newRow("trailing point") << QByteArray(R"("562.")") << refused;
    QTest::newRow("exponent") << QByteArray(R"("5e2")") << refused;
    QTest::newRow("comma") << QByteArray(R"("562,5")") << refused;
    QTest::newRow("words") << QByteArray(R"("五百")") << refused;
    QTest::newRow("empty") << QByteArray(R"("")") << refused;
    QTest::newRow("null") << QByteArray("null") << refused;
    // As a Chinese input method types it: normalised, then checked, and stored normalised.
    QTest::newRow("space after") << QByteArray(R"("600 ")") << "600";
    QTest::newRow("spaces before") << QByteArray(R"("  562")") << "562";
    QTest::newRow("full-width") << QByteArray(R"("６００")") << "600";
    QTest::newRow("full-width point") << QByteArray(R"("６００．５")") << "600.5";
    QTest::newRow("ideographic spaces around") << QByteArray(R"("\u3000５６２\u3000")") << "562";
    QTest::newRow("mixed widths") << QByteArray(R"(" 6０0.５ ")") << "600.5";
    QTest::newRow("full-width above maximum") << QByteArray(R"("７５０．１")") << refused;
    QTest::newRow("ideographic full stop") << QByteArray(R"("６００。５")") << refused;
    QTest::newRow("full-width minus") << QByteArray(R"("－５")") << refused;
    QTest::newRow("space inside") << QByteArray(R"("6 00")") << refused;
    QTest::newRow("tab") << QByteArray(R"("\t600")") << refused;
    // An ASCII space, an ideographic space and another ASCII space trim down to nothing, so this
    // is refused like the empty score.
    QTest::newRow("spaces only") << QByteArray(R"(" \u3000 ")") << refused;
}

void TestProviderHandler::scoreFormats()
{
    QFETCH(QByteArray, score);
    QFETCH(QString, stored);
    m_clock->setNow(DuringScoreEntry);
    const json answer = applyOk(
        {{{"kind", "update"}, {"id", m_passedId}, {"values", {{"zkcj", json::parse(score.toStdString())}}}}});
    const json& result = answer["results"][0];
    QCOMPARE(result["status"].get<std::string>(), std::string(stored.isNull() ? "failed" : "applied"));
    const wire::RowSet rs = wire::RowSet::decode(encodedRows());
    if (stored.isNull()) {
        // Every refusal reason in this table mentions the 750 maximum.
        QVERIFY(QString::fromStdString(result["reason"].get<std::string>()).contains(QStringLiteral("750")));
        QVERIFY(rs.value(std::size_t(m_passedId - 1), Zkcj).empty());
        return;
    }
    QCOMPARE(result["row"]["zkcj"].get<std::string>(), stored.toStdString());
    QCOMPARE(rs.value(std::size_t(m_passedId - 1), Zkcj), std::string_view(stored.toStdString()));
}

void TestProviderHandler::maxErrors_data()
{
    QTest::addColumn<int>("maxErrors");
    // Changes alternate good and bad. With maxErrors n, apply stops once failures exceed n and
    // marks the rest skipped. With 1, that gives a f a f and then s, because the second failure
    // exceeds the limit.
    QTest::addColumn<QString>("expected"); // one letter per change: a applied, f failed, s skipped
    // Changes: good, bad, good, bad, good.
    QTest::newRow("0 ends at the first failure") << 0 << QStringLiteral("afsss");
    QTest::newRow("1 ends at the second") << 1 << QStringLiteral("afafs");
    QTest::newRow("2 tolerates both") << 2 << QStringLiteral("afafa");
    QTest::newRow("-1 has no limit") << -1 << QStringLiteral("afafa");
}

void TestProviderHandler::maxErrors()
{
    QFETCH(int, maxErrors);
    QFETCH(QString, expected);
    std::vector<json> changes;
    for (int i = 0; i < 5; ++i) {
        // Odd positions reuse the first seeded KH and fail as taken. Even positions get fresh
        // numbers: 201830000000, 201830000002 and 201830000004.
        const std::string kh = i % 2 ? "201800000001" : "20183000000" + std::to_string(i);
        changes.push_back({{"kind", "insert"}, {"values", {{"KH", kh}}}});
    }
    const json answer = applyOk(changes, maxErrors);
    QString got;
    for (const json& r : answer["results"])
        got += QLatin1Char(r["status"].get<std::string>()[0]);
    QCOMPARE(got, expected);
    QCOMPARE(answer["errorCount"].get<int>(), int(expected.count(QLatin1Char('f'))));
    // Applied changes are kept; skipped ones were never attempted.
    QCOMPARE(rowCount(), std::size_t(4 + expected.count(QLatin1Char('a'))));
}

void TestProviderHandler::cachedRowsFollowWrites()
{
    const HttpResponse first = exchange(request("GET", Rows));
    const HttpResponse second = exchange(request("GET", Rows));
    QCOMPARE(second.body(), first.body());
    // The second came from the cache: the same bytes, no encoding spent.
    QCOMPARE(second.sharedBody().get(), first.sharedBody().get());
    QCOMPARE(second.header("Server-Timing"), std::string("encode;dur=0.000"));

    applyOk({{{"kind", "insert"}, {"values", {{"KH", "201855555555"}}}}});
    // Each applied write must show in the next read, first the insert and then the score.
    QCOMPARE(rowCount(), std::size_t(5));
    m_clock->setNow(DuringScoreEntry);
    applyOk({{{"kind", "update"}, {"id", m_passedId}, {"values", {{"zkcj", "700"}}}}});
    QCOMPARE(wire::RowSet::decode(encodedRows()).value(0, Zkcj), std::string_view("700"));
    // A refused change writes nothing and keeps the cached encoding.
    const std::string current = encodedRows();
    // The failed candidate may not get a score, so this change is refused and nothing is written.
    applyOk({{{"kind", "update"}, {"id", m_failedId}, {"values", {{"zkcj", "700"}}}}});
    const HttpResponse after = exchange(request("GET", Rows));
    // The cached bytes are served again, without a fresh encoding.
    QCOMPARE(after.body(), current);
    QCOMPARE(after.header("Server-Timing"), std::string("encode;dur=0.000"));
}

void TestProviderHandler::rowsCoding_data()
{
    QTest::addColumn<QStringList>("acceptEncoding");
    QTest::addColumn<bool>("zstd");
    QTest::newRow("no header") << QStringList() << false;
    QTest::newRow("zstd") << QStringList{QStringLiteral("zstd")} << true;
    // Codings match without case, and any weight above zero accepts zstd.
    QTest::newRow("case and weight") << QStringList{QStringLiteral("gzip, ZSTD;Q=0.5")} << true;
    QTest::newRow("a browser's list") << QStringList{QStringLiteral("gzip, deflate, br")} << false;
    QTest::newRow("refused by weight") << QStringList{QStringLiteral("zstd;q=0")} << false;
    // An explicit zero weight for zstd wins over the wildcard beside it.
    QTest::newRow("refused beside a wildcard") << QStringList{QStringLiteral("*, zstd;q=0.000")} << false;
    // A wildcard with a positive weight accepts zstd even when zstd is not named.
    QTest::newRow("wildcard") << QStringList{QStringLiteral("gzip;q=1.0, *;q=0.1")} << true;
    // A weight above 1 is malformed, and then the plain body is served.
    QTest::newRow("malformed weight") << QStringList{QStringLiteral("zstd;q=2")} << false;
    // Accept-Encoding values from several header lines are taken together.
    QTest::newRow("two header lines") << QStringList{QStringLiteral("gzip"), QStringLiteral("zstd")} << true;
}

void TestProviderHandler::rowsCoding()
{
    QFETCH(QStringList, acceptEncoding);
    QFETCH(bool, zstd);
    HttpRequest get = request("GET", Rows);
    for (const QString& value : acceptEncoding)
        get.headers.emplace("Accept-Encoding", value.toStdString());
    const HttpResponse answer = exchange(get);
    QCOMPARE(answer.status(), 200);
    // Vary is sent whichever coding is chosen, since the body depends on Accept-Encoding.
    QCOMPARE(answer.header("Vary"), std::string("Accept-Encoding"));
    const std::string plain = encodedRows();
    if (!zstd) {
        // Today's bytes, exactly.
        QVERIFY(!answer.headers().count("Content-Encoding"));
        QCOMPARE(answer.body(), plain);
        return;
    }
    QCOMPARE(answer.header("Content-Encoding"), std::string("zstd"));
    // The compressed body must decode to exactly the plain row set.
    QCOMPARE(wire::ZstdDecoder::decode(answer.body(), plain.size()), plain);
}

void TestProviderHandler::compressedRowsFollowWrites()
{
    HttpRequest get = request("GET", Rows);
    get.headers.emplace("Accept-Encoding", "zstd");
    // The compressed body is fetched before the plain one, so a fixed size of 1 << 20 bytes is
    // passed to the decoder rather than the plain length.
    const auto fetchBoth = [&] {
        const std::string compressed = exchange(get).body();
        const std::string plain = encodedRows();
        return std::pair(wire::ZstdDecoder::decode(compressed, 1 << 20), plain);
    };
    // The first call makes both codings current before the writes, so the reads that follow have
    // to take the writes into account.
    fetchBoth();
    applyOk({{{"kind", "insert"}, {"values", {{"KH", "201899999999"}}}}});
    m_clock->setNow(DuringScoreEntry);
    applyOk({{{"kind", "update"}, {"id", m_passedId}, {"values", {{"zkcj", "612.5"}}}}});
    const auto [decoded, plain] = fetchBoth();
    QCOMPARE(decoded, plain);
    const wire::RowSet rs = wire::RowSet::decode(decoded);
    QCOMPARE(rs.rowCount(), std::size_t(5));
    QCOMPARE(rs.value(4, KH), std::string_view("201899999999"));
    QCOMPARE(rs.value(0, Zkcj), std::string_view("612.5"));

    // A write through another connection is seen as well.
    std::unique_ptr<CandidateStore> other = openStore();
    // Row id 3 sits at row index 2 in the row set.
    other->write([](CandidateWriter& w) { w.setScore(3, std::string("599")); });
    const auto [decodedAfter, plainAfter] = fetchBoth();
    QCOMPARE(decodedAfter, plainAfter);
    QCOMPARE(wire::RowSet::decode(decodedAfter).value(2, Zkcj), std::string_view("599"));
}

void TestProviderHandler::compressedFramesOfUnchangedRows()
{
    QFETCH_GLOBAL(QString, backend);
    // Only one backend runs this test, since EncodedTable is used here without any store.
    if (backend != QLatin1String("sqlite"))
        QSKIP("the coding does not depend on the store");
    const wire::FieldList fields = descriptors({});
    // A row with id, KH and score set. The KH is "2018" followed by 10000000 + id, so id 5 gives
    // 201810000005.
    const auto row = [](std::int64_t id, const std::string& score) {
        CandidateRow r;
        r.id = id;
        r.values[Id] = std::to_string(id);
        r.values[KH] = "2018" + std::to_string(10000000 + id);
        r.values[Zkcj] = score;
        return r;
    };
    // The same rows written by the plain writer, in one piece and id order: what the patched table
    // must equal.
    std::map<std::int64_t, CandidateRow> rows;
    // Encodes the rows held in the map in one pass and in id order. Every check compares the table
    // against this.
    const auto expected = [&] {
        wire::RowSetWriter writer(fields);
        for (const auto& [id, r] : rows) {
            for (const auto& v : r.values)
                writer.addOptional(v ? std::optional<std::string_view>(*v) : std::nullopt);
        }
        return writer.finish();
    };
    // EncodedTable is given 3 here, and the check comments below describe groups of three rows.
    EncodedTable table(fields, 3);
    wire::ZstdEncoder encoder(1);
    // After each change the plain bytes, the decoded compressed bytes and the row count must all
    // match the single-pass encoding.
    const auto check = [&] {
        QCOMPARE(*table.plain(), expected());
        const auto body = table.compressed(encoder);
        QCOMPARE(wire::ZstdDecoder::decode(*body, table.plain()->size()), expected());
        QCOMPARE(table.rowCount(), rows.size());
    };
    const auto put = [&](std::int64_t id, const std::string& score) {
        rows[id] = row(id, score);
        table.put(rows[id]);
    };
    const auto remove = [&](std::int64_t id) {
        rows.erase(id);
        table.remove(id);
    };
    // The first ten rows are appended as views into the strings held in rows. The map's nodes stay
    // where they are when later entries are added.
    for (int r = 1; r <= 10; ++r) {
        rows[r] = row(r, "5" + std::to_string(r));
        std::array<std::optional<std::string_view>, FieldCount> cells;
        for (int f = 0; f < FieldCount; ++f) {
            const auto& v = rows[r].values[std::size_t(f)];
            cells[std::size_t(f)] = v ? std::optional<std::string_view>(*v) : std::nullopt;
        }
        table.append(CandidateStore::Cells(cells));
    }
    // Ten rows in groups of three give groups of 3, 3, 3 and 1, which with the header makes five
    // frames compressed on the first call.
    check(); // header and groups of rows 1-3, 4-6, 7-9, 10
    QCOMPARE(table.compressedFrames(), std::size_t(5));
    put(5, "700"); // one row of the second group changed
    check();
    // One changed row recompresses only its own group, and the header and the other three groups
    // are reused.
    QCOMPARE(table.compressedFrames(), std::size_t(1));
    QCOMPARE(table.keptFrames(), std::size_t(4));
    put(11, "1"); // a row added: the row count in the header and the last group
    check();
    // Row 11 joins the last group with row 10, and the new row count changes the header, so two
    // frames are compressed.
    QCOMPARE(table.compressedFrames(), std::size_t(2));
    // Rows committed in another order than their ids were given out go into their places; a group
    // grown to twice its rows is cut; a removed row leaves its group, an emptied group goes.
    for (const std::int64_t id : {15, 13, 12, 14, 16})
        put(id, std::to_string(id));
    check();
    // These removals empty the first group and leave row 10's group without 10. Row 10 is then put
    // back with a new score.
    for (const std::int64_t id : {2, 1, 3, 10})
        remove(id);
    put(10, "10.5");
    check();
    // Removes every remaining row. An empty table must still equal the writer's output for no
    // rows.
    for (const std::int64_t id : std::vector<std::int64_t>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})
        remove(id);
    check(); // no rows at all
    // A row added to the emptied table starts it over.
    put(20, "1");
    check();
}

void TestProviderHandler::photoRoutes()
{
    // The picture seeded for the first candidate is served under its key, with its stored type and
    // the same nine bytes.
    const HttpResponse found = exchange(request("GET", ProviderController::pathPrefix() + "photo/p1"));
    QCOMPARE(found.status(), 200);
    QCOMPARE(found.header("Content-Type"), std::string("image/jpeg"));
    QCOMPARE(found.body(), std::string("\xFF\xD8\xFF\xE0 fake", 9));
    // An unknown key is 404, and the photo route refuses POST with 405.
    QCOMPARE(exchange(request("GET", ProviderController::pathPrefix() + "photo/p2")).status(), 404);
    QCOMPARE(exchange(request("POST", ProviderController::pathPrefix() + "photo/p1")).status(), 405);
}

void TestProviderHandler::cachedRowsFollowOtherProcesses()
{
    const HttpResponse first = exchange(request("GET", Rows));
    // A staff import writes through a connection of its own, as another process would.
    const std::unique_ptr<CandidateStore> other = openStore();
    const std::int64_t id = m_failedId;
    // Results written for the failed candidate, who sits at row index 1.
    other->write([id](CandidateWriter& writer) { writer.setResults(id, "CS01", "第1考场", "合格"); });
    const HttpResponse after = exchange(request("GET", Rows));
    // The read after the other connection's write must be encoded anew, not served from the cache.
    QVERIFY(after.header("Server-Timing") != "encode;dur=0.000");
    QCOMPARE(wire::RowSet::decode(after.body()).value(1, Ceshihege), std::string_view("合格"));

    // A registration and a score through another server process sharing the database.
    CandidateProvider otherProvider(*other, openRules());
    ChangeLog log;
    log.maxErrors = -1;
    ChangeLog::Change insert;
    insert.values = {{KH, std::string("201856565656")}};
    log.changes = {insert};
    // apply takes the change log, a source and a user name, and returns a result with errorCount.
    QCOMPARE(otherProvider.apply(log, "127.0.0.1", "provider").errorCount, 0);
    wire::RowSet rs = wire::RowSet::decode(encodedRows());
    QCOMPARE(rs.rowCount(), std::size_t(5));
    // The insert made through the other provider appears as the fifth row of this server's read.
    QCOMPARE(rs.value(4, KH), std::string_view("201856565656"));
    m_clock->setNow(DuringScoreEntry);
    ChangeLog::Change score;
    score.kind = ChangeLog::Change::Kind::Update;
    score.id = m_passedId;
    score.values = {{Zkcj, std::string("612.5")}};
    log.changes = {score};
    QCOMPARE(otherProvider.apply(log, "127.0.0.1", "provider").errorCount, 0);
    QCOMPARE(wire::RowSet::decode(encodedRows()).value(0, Zkcj), std::string_view("612.5"));

    // And nothing new since: the cache serves again.
    QCOMPARE(exchange(request("GET", Rows)).header("Server-Timing"), std::string("encode;dur=0.000"));
}

void TestProviderHandler::patchedRowsEqualFullRead_data()
{
    // Steps joined by + run without a fetch between them.
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("this server's registrations") << QStringList{"own-insert", "own-insert+own-insert"};
    QTest::newRow("another process's writes")
        << QStringList{"other-insert", "other-results", "other-remove", "other-insert+other-results"};
    QTest::newRow("both, interleaved")
        << QStringList{"own-insert",     "other-insert", "own-insert+other-insert+own-insert",
                       "other-results",  "own-write",    "other-remove+own-insert",
                       "own-two-inserts"};
    QTest::newRow("a shared setting, then rows")
        << QStringList{"other-setting", "own-insert", "other-setting+other-insert+own-insert"};
    QTest::newRow("a staff command replaces the table")
        << QStringList{"own-insert", "other-replace", "own-insert"};
}

void TestProviderHandler::patchedRowsEqualFullRead()
{
    QFETCH(QStringList, steps);
    const std::unique_ptr<CandidateStore> other = openStore();
    CandidateProvider otherProvider(*other, openRules());
    int next = 0;
    // Inserts count candidates with the next KH numbers: "20186600" followed by 1000 + next, so
    // the first is 201866001000. The shared counter keeps every KH in a run unique.
    const auto insert = [&next](CandidateProvider& provider, int count = 1) {
        ChangeLog log;
        log.maxErrors = -1;
        for (int i = 0; i < count; ++i) {
            ChangeLog::Change change;
            change.values = {{KH, "20186600" + std::to_string(1000 + next++)},
                             {StudentName, std::string("李雷")}};
            log.changes.push_back(change);
        }
        return provider.apply(log, "127.0.0.1", "provider").errorCount == 0;
    };
    // A new connection and a new provider whose first read takes the whole table. Every step is
    // checked against this full read.
    const auto fresh = [&](CandidateProvider::Coding coding) {
        const std::unique_ptr<CandidateStore> store = openStore();
        CandidateProvider reader(*store, openRules());
        return *reader.rows(coding).body;
    };
    // Decodes a zstd body with a bound of 64 << 20 bytes; a plain body is returned as it is.
    const auto plainOf = [](const CandidateProvider::EncodedRows& rows) {
        return rows.coding == CandidateProvider::Coding::Zstd
                   ? wire::ZstdDecoder::decode(*rows.body, std::size_t(64) << 20)
                   : *rows.body;
    };
    // Both codings cached before the first step, so that every step patches them.
    QCOMPARE(*m_provider->rows().body, fresh(CandidateProvider::Coding::Plain));
    QCOMPARE(plainOf(m_provider->rows(CandidateProvider::Coding::Zstd)),
             fresh(CandidateProvider::Coding::Plain));
    for (const QString& joined : steps) {
        for (const QString& step : joined.split(QLatin1Char('+'))) {
            if (step == QLatin1String("own-insert")) {
                QVERIFY(insert(*m_provider));
            } else if (step == QLatin1String("own-two-inserts")) {
                QVERIFY(insert(*m_provider, 2));
            } else if (step == QLatin1String("other-insert")) {
                QVERIFY(insert(otherProvider));
            } else if (step == QLatin1String("other-results")) {
                // The failed candidate's results set through the other connection.
                other->write(
                    [&](CandidateWriter& w) { w.setResults(m_failedId, "CS01", "第2考场", "合格"); });
            } else if (step == QLatin1String("other-remove")) {
                // Removes the unjudged candidate, id 4. remove must report that the row existed.
                other->write([](CandidateWriter& w) { QVERIFY(w.remove(4)); });
            } else if (step == QLatin1String("other-setting")) {
                // Writes a setting rather than a row. next is advanced here as well, which only
                // skips KH numbers.
                other->write(
                    [&next](CandidateWriter& w) { w.setSetting("test/step", std::to_string(next++)); });
            } else if (step == QLatin1String("other-replace")) {
                bool once = true;
                other->replaceAll([&](CandidateRow& row, Picture&) {
                    row = seeded("201800000009", "合格");
                    // std::exchange returns the old value, true on the first call and false on the
                    // second, so the table is replaced by a single row.
                    return std::exchange(once, false);
                });
            } else if (step == QLatin1String("own-write")) {
                // A write through this provider's own write path. The callback returns true.
                m_provider->write([&](CandidateWriter& w, const ServerCalendar&, const QDateTime&) {
                    w.setResults(m_passedId, "CS02", "第3考场", "合格");
                    return true;
                });
            } else {
                // An unknown step name fails the test with that name.
                QFAIL(qPrintable(step));
            }
        }
        const std::string expected = fresh(CandidateProvider::Coding::Plain);
        // After each group of steps, this provider's zstd and plain readings, and the other
        // provider's zstd reading, must all equal a fresh full read.
        QCOMPARE(plainOf(m_provider->rows(CandidateProvider::Coding::Zstd)), expected);
        QCOMPARE(*m_provider->rows().body, expected);
        QCOMPARE(plainOf(otherProvider.rows(CandidateProvider::Coding::Zstd)), expected);
    }
}

void TestProviderHandler::identityNumberCheck_data()
{
    QTest::addColumn<QString>("sfz");
    QTest::addColumn<bool>("check");     // rules/checkIdentityNumber
    QTest::addColumn<QString>("reason"); // empty: applied
    QTest::addColumn<QString>("stored"); // applied: the sfz as stored
    QTest::addColumn<QString>("sex");    // applied: empty for none

    const QString none;
    // An even 17th digit gives the one sex and an odd 17th digit the other, as these two valid
    // rows pair them.
    QTest::newRow("valid, check X") << "11010519491231002X" << true << none << "11010519491231002X"
                                    << "女";
    QTest::newRow("valid, odd 17th digit") << "360426199101010071" << true << none << "360426199101010071"
                                           << "男";
    QTest::newRow("wrong check digit") << "360426199101010072" << true << "校验码" << none << none;
    QTest::newRow("X where a digit belongs") << "36042619910101007X" << true << "校验码" << none << none;
    // With the check on, a lower-case x is stored as X.
    QTest::newRow("lower-case x, stored as X") << "11010519491231002x" << true << none << "11010519491231002X"
                                               << "女";
    QTest::newRow("last place blank") << "11010519491231002 " << true << "不完整" << none << none;
    QTest::newRow("places blank inside") << "110105      1002X " << true << "请填写全部18位" << none << none;
    QTest::newRow("seventeen digits") << "11010519491231002" << true << "应为18位" << none << none;
    QTest::newRow("fifteen digits (old card)") << "110105491231002" << true << "应为18位" << none << none;
    QTest::newRow("letter inside") << "1101051949123100AX" << true << "前17位" << none << none;
    QTest::newRow("letter at the end") << "11010519491231002A" << true << "最后一位" << none << none;
    QTest::newRow("full-width digits")
        << "１１０１０５１９４９１２３１００２Ｘ" << true << "应为18位" << none << none;
    // An sfz of only spaces is not checked and is stored as given, with no sex derived.
    QTest::newRow("blank is not checked")
        << "                  " << true << none << "                  " << none;
    // With the check off, wrong or odd numbers are stored as typed. The sex is still taken from
    // the 17th digit when there is one, and "abc" gets none.
    QTest::newRow("check off: wrong check digit")
        << "360426199101010072" << false << none << "360426199101010072"
        << "男";
    QTest::newRow("check off: lower-case x kept")
        << "11010519491231002x" << false << none << "11010519491231002x"
        << "女";
    QTest::newRow("check off: not a number") << "abc" << false << none << "abc" << none;
}

void TestProviderHandler::identityNumberCheck()
{
    QFETCH(QString, sfz);
    QFETCH(bool, check);
    QFETCH(QString, reason);
    QFETCH(QString, stored);
    QFETCH(QString, sex);
    ProviderRules rules = openRules();
    rules.checkIdentityNumber = check;
    // Applies the check setting for this row, on top of the usual rules.
    makeProvider(rules);

    const json answer =
        applyOk({{{"kind", "insert"}, {"values", {{"KH", "201812345678"}, {"sfz", sfz.toStdString()}}}}});
    const json& result = answer["results"][0];
    if (!reason.isEmpty()) {
        QCOMPARE(result["status"].get<std::string>(), std::string("failed"));
        const QString told = QString::fromStdString(result["reason"].get<std::string>());
        // Every refusal names the identity number field as well as the case's own wording.
        QVERIFY2(told.contains(reason) && told.contains(QStringLiteral("身份证号")), qPrintable(told));
        QCOMPARE(rowCount(), std::size_t(4));
        return;
    }
    QCOMPARE(result["status"].get<std::string>(), std::string("applied"));
    const wire::RowSet rs = wire::RowSet::decode(encodedRows());
    // The stored sfz is in the fifth row, after the four seeded ones.
    QCOMPARE(rs.value(4, Sfz), std::string_view(stored.toStdString()));
    QCOMPARE(result["row"]["sfz"].get<std::string>(), stored.toStdString());
    if (sex.isEmpty())
        QVERIFY(result["row"]["sex"].is_null());
    else
        QCOMPARE(result["row"]["sex"].get<std::string>(), sex.toStdString());
}

void TestProviderHandler::auditOfApply()
{
    const std::string sfz = "11010519491231002X";
    // With maxErrors 0, the first insert is applied, the second fails on the taken KH, and the
    // third is skipped.
    const json log = {
        {"maxErrors", 0},
        {"changes",
         {{{"kind", "insert"}, {"values", {{"KH", "201812345678"}, {"sfz", sfz}, {"studentname", "李雷"}}}},
          {{"kind", "insert"}, {"values", {{"KH", "201800000001"}, {"sfz", sfz}}}},
          {{"kind", "insert"}, {"values", {{"KH", "201899999999"}}}}}}};
    HttpRequest r = request("POST", Apply, log.dump());
    // The peer is recorded as the source of each audit entry made by this request.
    r.peer = "192.0.2.7";
    QCOMPARE(exchange(r).status(), 200);
    m_clock->setNow(DuringScoreEntry);
    // With the clock now inside score entry, the passed candidate's score is applied.
    HttpRequest score = request(
        "POST", Apply,
        json({{"maxErrors", 0},
              {"changes", {{{"kind", "update"}, {"id", m_passedId}, {"values", {{"zkcj", "612.5"}}}}}}})
            .dump());
    score.peer = "198.51.100.3";
    QCOMPARE(exchange(score).status(), 200);
    // Refused updates name the candidate of the row they name, when there is one.
    HttpRequest refused =
        request("POST", Apply,
                json({{"maxErrors", -1},
                      {"changes",
                       {{{"kind", "update"}, {"id", m_failedId}, {"values", {{"zkcj", "600"}}}},
                        {{"kind", "update"}, {"id", m_passedId}, {"values", {{"studentname", "李雷"}}}},
                        {{"kind", "update"}, {"id", 99}, {"values", {{"zkcj", "600"}}}}}}})
                    .dump());
    refused.peer = "198.51.100.3";
    QCOMPARE(exchange(refused).status(), 200);

    std::vector<AuditEntry> audit;
    m_store->scanAudit([&audit](const AuditEntry& e) { audit.push_back(e); });
    // One entry per change, skipped ones included: three inserts, one score and three refused
    // updates.
    QCOMPARE(audit.size(), std::size_t(7));
    struct Expected
    {
        const char* source;
        const char* action;
        const char* kh;
        const char* result;
        json changes;
    };
    // Which fields, never their values: the exam number is in `kh`, once.
    const std::string set = AuditEntry::ValueSet;
    // sex is listed for the applied insert because the server derived it from the sfz. Updates
    // record their id, and a change to a row that does not exist has no KH.
    const Expected expected[] = {
        {"192.0.2.7",
         "insert",
         "201812345678",
         "applied",
         {{"KH", set}, {"sfz", set}, {"studentname", set}, {"sex", set}}},
        {"192.0.2.7", "insert", "201800000001", "failed", {{"KH", set}, {"sfz", set}}},
        {"192.0.2.7", "insert", "201899999999", "skipped", {{"KH", set}}},
        {"198.51.100.3", "update", "201800000001", "applied", {{"id", m_passedId}, {"zkcj", set}}},
        {"198.51.100.3", "update", "201800000002", "failed", {{"id", m_failedId}, {"zkcj", set}}},
        {"198.51.100.3", "update", "201800000001", "failed", {{"id", m_passedId}, {"studentname", set}}},
        {"198.51.100.3", "update", "", "failed", {{"id", 99}, {"zkcj", set}}},
    };
    for (std::size_t i = 0; i < audit.size(); ++i) {
        const AuditEntry& e = audit[i];
        QCOMPARE(e.source, std::string(expected[i].source));
        QCOMPARE(e.action, std::string(expected[i].action));
        QCOMPARE(e.kh.value_or(""), std::string(expected[i].kh));
        QCOMPARE(e.result, std::string(expected[i].result));
        QCOMPARE(json::parse(e.changes), expected[i].changes);
        // kh is absent, not empty, when the change names no existing row.
        QCOMPARE(e.kh.has_value(), expected[i].kh[0] != '\0');
        // Each entry is stamped with the mock clock's time when its request was applied.
        QCOMPARE(e.when, i < 3 ? DuringRegistration : DuringScoreEntry);
        // The identity number stays in the row it belongs to.
        QVERIFY(e.changes.find(sfz.substr(0, 17)) == std::string::npos);
    }
    QCOMPARE(audit[1].reason, std::string("该考号已被报名，请核对考号"));
    QVERIFY(audit[0].reason.empty());
}

void TestProviderHandler::auditKeepsOnlyExamNumbers()
{
    // An identity number typed where the exam number goes is refused, and not kept in the audit either.
    const json log = {{"maxErrors", -1},
                      {"changes",
                       {{{"kind", "insert"}, {"values", {{"KH", "11010519491231002X"}}}},
                        {{"kind", "insert"}, {"values", {{"KH", "2018 0000 1"}}}},
                        {{"kind", "insert"}, {"values", {{"KH", "201812121212"}}}}}}};
    QCOMPARE(exchange(request("POST", Apply, log.dump())).status(), 200);
    std::vector<AuditEntry> audit;
    m_store->scanAudit([&audit](const AuditEntry& e) { audit.push_back(e); });
    QCOMPARE(audit.size(), std::size_t(3));
    // A KH that is not a well-formed exam number is kept in the audit only as its length in
    // characters. For example, "2018 0000 1" is 4 + 1 + 4 + 1 + 1 = 11 characters.
    QCOMPARE(audit[0].kh.value_or(""), std::string("(18 个字符)"));
    QCOMPARE(json::parse(audit[0].changes), json({{"KH", AuditEntry::ValueSet}}));
    QCOMPARE(audit[1].kh.value_or(""), std::string("(11 个字符)"));
    QCOMPARE(audit[2].kh.value_or(""), std::string("201812121212"));
    // The leading digits of the identity number that was typed as a KH appear nowhere in the audit
    // changes.
    for (const AuditEntry& e : audit)
        QVERIFY(e.changes.find("110105") == std::string::npos);
}

void TestProviderHandler::fieldLengthSettings()
{
    ProviderRules rules = openRules();
    rules.maxLength[StudentName] = 50;
    rules.maxLength[Addr] = 200;
    makeProvider(rules);
    // Inserts a fresh KH with one other field set by its canonical name, and returns that change's
    // result.
    const auto insert = [this](const char* kh, int field, const std::string& value) {
        const json answer = applyOk(
            {{{"kind", "insert"}, {"values", {{"KH", kh}, {std::string(column(field).name), value}}}}});
        return answer["results"][0];
    };
    std::string name;
    for (int i = 0; i < 50; ++i)
        name += "雷";
    // Fifty copies of one three-byte UTF-8 character (150 bytes) are accepted, so the limit counts
    // characters, not bytes. One more character is refused.
    QCOMPARE(insert("201855555501", StudentName, name)["status"], json("applied"));
    const json tooLong = insert("201855555502", StudentName, name + "x");
    QCOMPARE(tooLong["status"], json("failed"));
    QCOMPARE(tooLong["reason"], json("姓名不能超过50个字符"));
    QCOMPARE(insert("201855555503", Addr, std::string(200, 'a'))["status"], json("applied"));
    // For an ASCII address, the limit is 200 characters exactly.
    QCOMPARE(insert("201855555504", Addr, std::string(201, 'a'))["status"], json("failed"));
    // Two of the four inserts were applied, which gives six rows.
    QCOMPARE(rowCount(), std::size_t(6));
}

void TestProviderHandler::idempotencyKey()
{
    const json log = {{"maxErrors", 0},
                      {"changes", {{{"kind", "insert"}, {"values", {{"KH", "201866666601"}}}}}}};
    const auto keyed = [this](const std::string& body, const std::string& key) {
        HttpRequest r = request("POST", Apply, body);
        r.headers.emplace("Idempotency-Key", key);
        return exchange(r);
    };
    // Counts the audit entries, so a replay can be shown to add none.
    const auto auditLines = [this] {
        std::size_t n = 0;
        m_store->scanAudit([&n](const AuditEntry&) { ++n; });
        return n;
    };
    const HttpResponse first = keyed(log.dump(), "5b0e9d52-8c3f-4c1e-9a53-2f1b7c1d0a01");
    QCOMPARE(first.status(), 200);
    QCOMPARE(json::parse(first.body())["results"][0]["status"], json("applied"));
    QVERIFY(first.header("Idempotent-Replayed").empty());
    const std::size_t rowsAfterFirst = rowCount();
    const std::size_t auditAfterFirst = auditLines();

    // The same request again, as a client whose answer was lost sends it: the first answer, no
    // second write (which would have been refused as a taken number), no second audit line.
    const HttpResponse again = keyed(log.dump(), "\"5b0e9d52-8c3f-4c1e-9a53-2f1b7c1d0a01\"");
    QCOMPARE(again.status(), 200);
    QCOMPARE(again.body(), first.body());
    QCOMPARE(again.header("Idempotent-Replayed"), std::string("true"));
    QCOMPARE(rowCount(), rowsAfterFirst);
    QCOMPARE(auditLines(), auditAfterFirst);

    // Another request under a used key is a client's fault, and changes nothing.
    const json other = {{"maxErrors", 0},
                        {"changes", {{{"kind", "insert"}, {"values", {{"KH", "201866666602"}}}}}}};
    // Another body under a used key gets 422 and writes nothing.
    QCOMPARE(keyed(other.dump(), "5b0e9d52-8c3f-4c1e-9a53-2f1b7c1d0a01").status(), 422);
    QCOMPARE(rowCount(), rowsAfterFirst);
    // Without a key, or with a fresh one, the same log is a new apply: the number is taken now.
    QCOMPARE(applyOk({log["changes"][0]})["results"][0]["status"], json("failed"));
    QCOMPARE(json::parse(keyed(log.dump(), "another-key-0001").body())["results"][0]["status"],
             json("failed"));

    // Keys that are too short, 129 characters long, contain spaces or use non-ASCII letters are
    // each refused with 400.
    for (const std::string& bad :
         std::vector<std::string>{"short", std::string(129, 'k'), "key with spaces", "ключ-12345"})
        QCOMPARE(keyed(other.dump(), bad).status(), 400);
    HttpRequest twice = request("POST", Apply, other.dump());
    twice.headers.emplace("Idempotency-Key", "key-number-one");
    twice.headers.emplace("Idempotency-Key", "key-number-two");
    // Two Idempotency-Key headers are refused with 400, and no row has been added since the first
    // request.
    QCOMPARE(exchange(twice).status(), 400);
    QCOMPARE(rowCount(), rowsAfterFirst);
}

// Runs the test class under a QCoreApplication with no GUI. The moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestProviderHandler)
#include "TestProviderHandler.moc"
