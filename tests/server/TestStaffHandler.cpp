// The staff routes through the listener's handler, without sockets, against a real SQLite
// file and a real PostgreSQL schema: who may reach them, each operation's good and bad inputs
// with nothing written on a refusal, the encodings of a results file, the export read back by a
// spreadsheet library, and the calendar moving the provider's own rules.
#include "base/wire/RowSet.h"
#include "base/wire/ZstdDecoder.h"
#include "server/AccountListener.h"
#include "server/provider/CandidateProvider.h"
#include "server/security/Account.h"
#include "server/security/AccountRegistry.h"
#include "server/security/LoginThrottle.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateAccess.h"
#include "server/store/CandidateRow.h"
#include "server/store/CandidateWriter.h"
#include "server/store/PgCandidateStore.h"
#include "server/store/SqliteCandidateStore.h"
#include "server/store/StoredAccount.h"
#include "tests/util/DieWithTest.h"
#include "tests/util/DirectExchange.h"
#include "tests/util/MockClock.h"
#include "tests/util/TestPostgres.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>
#include <sodium.h>

using nlohmann::json;
using namespace CandidateSchema;

namespace {
const std::string Candidate = "baoming";
const std::string CandidatePassword = "candidate-password";
const std::string Staff = "张老师";
const std::string StaffPassword = "staff password 一二三";
// Staff2 is never stored by init. The cases that need it store it themselves, so until then it
// answers 401 like any unknown account.
const std::string Staff2 = "li";
const std::string Staff2Password = "another staff password";
const std::string Admin = "王主任";
const std::string AdminPassword = "admin password 七八九";
// Every staff operation is appended to this prefix, trailing slash included. whoReachesStaffPaths
// also asks for the bare path without the slash.
const std::string Prefix = "/datasnap/staff/";
// The provider's own routes are built from ProviderController's prefix rather than Prefix, so they
// stay bound by MaxBody even for a staff account.
const std::string Rows = ProviderController::pathPrefix() + "rows";
const std::string Apply = ProviderController::pathPrefix() + "apply";
// MaxBody bounds the provider routes and every non-staff caller. MaxStaffBody, 8 × 1024 × 1024 =
// 8,388,608 bytes, bounds the staff routes. largeBodiesOnlyFromStaff probes between the two with
// MaxBody × 10 = 40,960 and just above the second with 8,388,609.
constexpr std::size_t MaxBody = 4096;
constexpr std::size_t MaxStaffBody = 8 * 1024 * 1024;

// init installs this as the clock. calendarMovesTheRules depends on it falling after the stored
// deadline (June 5, 12:00), after score entry opens (June 9) and before the built-in June 18
// deadline. auditFilters moves it forward one and two days.
const QDateTime Now(QDate(2018, 6, 10), QTime(9, 0));

// Argon2id at libsodium's lowest limits: checked in a millisecond, so that each case may start
// with accounts of its own. The server's own hashes use the interactive limits.
std::string quickHash(const std::string& password)
{
    // Room for the encoded hash string and its terminating NUL. Either failure yields an empty
    // string, which initTestCase catches for the staff hash only, through isArgon2idHash.
    char out[crypto_pwhash_STRBYTES];
    if (sodium_init() < 0 ||
        crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                              crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    // The array converts as a NUL-terminated pointer, so the string ends where the encoded hash
    // ends.
    return out;
}

std::string basic(const std::string& user, const std::string& password)
{
    // User and password are joined by a single colon before Base64, so a name holding a colon
    // could not be split back. The add route refuses such a name with 422.
    return "Basic " + QByteArray::fromStdString(user + ":" + password).toBase64().toStdString();
}

CandidateRow candidate(std::initializer_list<std::pair<Field, const char*>> values)
{
    // Only the listed fields are assigned; every other field keeps what a fresh CandidateRow
    // holds.
    CandidateRow row;
    for (const auto& [field, value] : values)
        row.values[field] = value;
    return row;
}

QByteArray jpeg(int width, int height)
{
    // A solid-colour image encoded as JPEG in memory. Its size is what the photo route judges:
    // 1200 × 1600 comes back stored as 600 × 800.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// Turns the results file text into the bytes of one named encoding. Both UTF-16 forms are written
// with a byte order mark so the reader can tell the order. The BOM form of UTF-8 prepends the
// three bytes EF BB BF.
QByteArray encoded(const QString& text, const QString& encoding)
{
    if (encoding == QLatin1String("UTF-8"))
        return text.toUtf8();
    if (encoding == QLatin1String("UTF-8 BOM"))
        return "\xEF\xBB\xBF" + text.toUtf8();
    if (encoding == QLatin1String("UTF-16LE")) {
        QStringEncoder e(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        return e.encode(text);
    }
    if (encoding == QLatin1String("UTF-16BE")) {
        QStringEncoder e(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom);
        return e.encode(text);
    }
    // Any name not matched above falls through to here, which is how the GB18030 row is produced.
    QStringEncoder e("GB18030");
    return e.encode(text);
}
} // namespace

// Every function runs once per backend row of initTestCase_data. Before each function and each
// data row, init builds a fresh database, store, provider, registry, throttle and handler, so no
// case sees another's writes.
class TestStaffHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void whoReachesStaffPaths_data();
    void whoReachesStaffPaths();
    void largeBodiesOnlyFromStaff();
    void wrongStaffPasswordsThrottled();
    void accountsFollowTheDatabase();
    void list_data();
    void list();
    void listForm_data();
    void listForm();
    void counts();
    void correct_data();
    void correct();
    void remove_data();
    void remove();
    void setResults_data();
    void setResults();
    void resultsInEveryEncoding_data();
    void resultsInEveryEncoding();
    void resultsPreviewAndRefusal();
    void photosSeveralInOneRequest();
    void exportReadBackBySpreadsheet();
    void calendarMovesTheRules();
    void applyAuditsTheAccount();
    void staffScore_data();
    void staffScore();
    void scoresImported_data();
    void scoresImported();
    void batchPreviewThenApply();
    void batchRefusals_data();
    void batchRefusals();
    void auditFilters_data();
    void auditFilters();
    void accountsOnlyForAnAdministrator();
    void accountsManagedByAnAdministrator();
    void revisionFollowsEveryWrite();
    void listSaysWhereEachCameFrom();

private:
    // Opens a second, independent connection to the database the handler uses. snapshot, audit and
    // idOf read through it, and several cases write through it to stand for another server or a
    // command.
    std::unique_ptr<CandidateStore> openStore() const;
    // Signs in as Staff by default with a JSON body. An empty user sends no Authorization header,
    // and an empty body sends neither Content-Type nor Content-Length.
    HttpResponse call(const std::string& method, const std::string& path, const std::string& body = {},
                      const std::string& user = Staff, const std::string& password = StaffPassword,
                      const std::string& contentType = "application/json");
    // The usual staff write: a POST under Prefix, as Staff, of the JSON dump.
    HttpResponse post(const std::string& operation, const json& body)
    {
        return call("POST", Prefix + operation, body.dump());
    }
    // Parses the whole answer body. nlohmann::json throws on a body that is not JSON, which fails
    // the case.
    static json body(const HttpResponse& r) { return json::parse(r.body()); }
    // The list route asked with these Accept and Accept-Encoding headers (none when empty).
    HttpResponse listAs(const json& filter, const std::string& accept, const std::string& acceptEncoding);
    // Every row, every photo and the audit, as one comparable text.
    QString snapshot() const;
    // Every audit entry in the store's scan order. The cases read back() as the entry of the
    // latest write.
    std::vector<AuditEntry> audit() const;
    // Returns 0 when no row carries that exam number; remove uses this to prove a row is gone.
    std::int64_t idOf(const char* kh) const;

    // Holds the SQLite file, and under either backend the xlsx written by
    // exportReadBackBySpreadsheet.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Set only for the postgresql row; openStore picks the backend by whether it is set.
    std::unique_ptr<TestPostgres> m_postgres;
    std::unique_ptr<CandidateStore> m_store;
    std::unique_ptr<CandidateProvider> m_provider;
    std::unique_ptr<AccountRegistry> m_accounts;
    std::unique_ptr<LoginThrottle> m_throttle;
    std::unique_ptr<AccountListener> m_handler;
    // Computed once in initTestCase and reused by every init, so each case can store accounts
    // without hashing again.
    std::string m_candidateHash;
    std::string m_staffHash;
    std::string m_staff2Hash;
    std::string m_adminHash;
};

void TestStaffHandler::initTestCase_data()
{
    // Global data: every test function runs once with sqlite and once with postgresql, and init
    // reads the column with QFETCH_GLOBAL.
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

void TestStaffHandler::initTestCase()
{
    // Hashing once for the whole run keeps init cheap, even at libsodium's lowest limits.
    m_candidateHash = quickHash(CandidatePassword);
    m_staffHash = quickHash(StaffPassword);
    m_staff2Hash = quickHash(Staff2Password);
    m_adminHash = quickHash(AdminPassword);
    // Only the staff hash is checked; an empty result from quickHash would fail here.
    QVERIFY(Account::isArgon2idHash(m_staffHash));
}

std::unique_ptr<CandidateStore> TestStaffHandler::openStore() const
{
    // Connects to PostgreSQL when that holder exists; otherwise opens t.sqlite in the case's own
    // temporary directory.
    if (m_postgres)
        return std::make_unique<PgCandidateStore>(m_postgres->connectionString());
    return std::make_unique<SqliteCandidateStore>(m_dir->filePath(QStringLiteral("t.sqlite")));
}

void TestStaffHandler::init()
{
    // The clock is installed before anything is built, so every step of the case, seeding and
    // audits included, reads the fixed Now.
    MockClock::install(Now);
    QFETCH_GLOBAL(QString, backend);
    // A new directory for each case, so the SQLite file starts empty and earlier rows never leak
    // in.
    m_dir = std::make_unique<QTemporaryDir>();
    if (backend == QLatin1String("postgresql")) {
        TALENTREG_REQUIRE_POSTGRES();
        m_postgres = std::make_unique<TestPostgres>();
        QVERIFY(m_postgres->isValid());
    }
    m_store = openStore();
    // Four candidates built to tell the filters apart. The first has a subject padded with
    // trailing spaces, full results, a score of 612.5 and its own photo key. The second and third
    // share the photo key "shared", and the third has no identity number. The fourth has no room,
    // verdict, score or photo.
    const std::vector<CandidateRow> rows = {
        candidate({{KH, "201806000001"},
                   {Sfz, "11010519491231002X"},
                   {StudentName, "韩梅梅"},
                   {Zhuanye, "器乐        "},
                   {Sex, "女"},
                   {Ceshih, "CS0001"},
                   {Kc, "第1考场"},
                   {Ceshihege, "合格"},
                   {Zkcj, "612.5"},
                   {Photo, "p1"}}),
        candidate({{KH, "201806000002"},
                   {Sfz, "360426199101010071"},
                   {StudentName, "李雷"},
                   {Zhuanye, "声乐"},
                   {Sex, "男"},
                   {Kc, "第1考场"},
                   {Photo, "shared"}}),
        candidate({{KH, "201806000003"},
                   {StudentName, "王芳"},
                   {Zhuanye, "声乐"},
                   {Kc, "第2考场"},
                   {Ceshihege, "不合格"},
                   {Photo, "shared"}}),
        candidate({{KH, "201806000004"}, {StudentName, "赵强"}, {Zhuanye, "器乐"}}),
    };
    // replaceAll pulls rows through the callback until it returns false; next counts how many have
    // been handed out.
    std::size_t next = 0;
    m_store->replaceAll([&](CandidateRow& row, Picture& photo) {
        if (next == rows.size())
            return false;
        row = rows[next];
        // Pictures go only with the first two rows, under keys p1 and shared. The third row points
        // to the picture stored with the second, which is why deleting the second keeps that
        // picture.
        if (next < 2)
            photo = {"image/jpeg", jpeg(60, 80).toStdString()};
        ++next;
        return true;
    });
    // The candidate, staff and admin accounts. Staff2 stays absent on purpose.
    m_store->write([&](CandidateWriter& w) {
        w.putAccount(
            {Candidate, StoredAccount::Role::Candidate, m_candidateHash, "2018-06-01T00:00:00+08:00"});
        w.putAccount({Staff, StoredAccount::Role::Staff, m_staffHash, "2018-06-01T00:00:00+08:00"});
        StoredAccount admin{Admin, StoredAccount::Role::Staff, m_adminHash, "2018-06-01T00:00:00+08:00"};
        // The braces give only four values, so the admin flag is set separately.
        admin.admin = true;
        w.putAccount(admin);
    });

    ProviderRules rules;
    // The built-in calendar applies until a staff PUT stores one; calendarMovesTheRules starts
    // from its June 18 deadline.
    rules.calendar = AdmissionDates::builtIn();
    // KH is required, so a provider insert must carry an exam number, as every Apply in these
    // cases does.
    rules.required[KH] = true;
    m_provider = std::make_unique<CandidateProvider>(*m_store, rules);
    m_accounts = std::make_unique<AccountRegistry>(*m_store);
    LoginThrottle::Policy policy;
    // Three failures block the account: the fourth sign-in in wrongStaffPasswordsThrottled gets
    // 429 even with the right password.
    policy.maxFailures = 3;
    m_throttle = std::make_unique<LoginThrottle>(policy);
    // The handler takes both limits: MaxBody for provider routes and non-staff callers,
    // MaxStaffBody for staff routes.
    m_handler = std::make_unique<AccountListener>(*m_store, *m_provider, *m_accounts, MaxBody, MaxStaffBody);
    m_handler->setThrottle(m_throttle.get());
}

void TestStaffHandler::cleanup()
{
    // Torn down in reverse order of building. The handler refers to the others and goes first, the
    // store closes before the PostgreSQL holder is released, and the directory holding the SQLite
    // file goes last.
    m_handler.reset();
    m_throttle.reset();
    m_accounts.reset();
    m_provider.reset();
    m_store.reset();
    m_postgres.reset();
    m_dir.reset();
    // Drops the mocked clock, including after auditFilters has moved it forward, so nothing after
    // the case reads a fixed time.
    Clock::setInstance(nullptr);
}

HttpResponse TestStaffHandler::call(const std::string& method, const std::string& path,
                                    const std::string& body, const std::string& user,
                                    const std::string& password, const std::string& contentType)
{
    // The request is built by hand and served through the handler in memory; no socket is opened.
    HttpRequest r;
    r.method = method;
    r.path = path;
    // A fixed peer. The audit's source field is compared with it in correct and
    // applyAuditsTheAccount.
    r.peer = "192.0.2.7";
    // Leaving user empty is the only way these cases send no credentials at all, which must give
    // 401.
    if (!user.empty())
        r.headers.emplace("Authorization", basic(user, password));
    // Content-Length is the body's size in bytes, so each Chinese character sent as UTF-8 counts
    // several bytes.
    if (!body.empty()) {
        r.headers.emplace("Content-Type", contentType);
        r.headers.emplace("Content-Length", std::to_string(body.size()));
    }
    r.body = body;
    return DirectExchange::serve(m_handler->handler(), r);
}

// Separate from call because call never sends Accept or Accept-Encoding. It always signs in as
// Staff and always carries the filter as its body.
HttpResponse TestStaffHandler::listAs(const json& filter, const std::string& accept,
                                      const std::string& acceptEncoding)
{
    HttpRequest r;
    r.method = "POST";
    r.path = Prefix + "list";
    r.peer = "192.0.2.7";
    r.headers.emplace("Authorization", basic(Staff, StaffPassword));
    r.body = filter.dump();
    r.headers.emplace("Content-Type", "application/json");
    r.headers.emplace("Content-Length", std::to_string(r.body.size()));
    if (!accept.empty())
        r.headers.emplace("Accept", accept);
    if (!acceptEncoding.empty())
        r.headers.emplace("Accept-Encoding", acceptEncoding);
    return DirectExchange::serve(m_handler->handler(), r);
}

// Reads the whole database through its own connection. Each row becomes its cells joined by '|',
// with "<null>" for absent cells. Then come each referenced photo key with a hash of its bytes or
// "missing", every setting, and only the count of audit lines. Equal snapshots before and after a
// refused call show that no row, picture, setting or audit line was written.
QString TestStaffHandler::snapshot() const
{
    const std::unique_ptr<CandidateStore> store = openStore();
    QStringList lines;
    QStringList keys;
    store->scan([&](CandidateStore::Cells cells) {
        QStringList cols;
        for (const auto& c : cells)
            cols.append(c ? QString::fromUtf8(c->data(), qsizetype(c->size())) : QStringLiteral("<null>"));
        lines.append(cols.join(QLatin1Char('|')));
        // A key shared by two rows is listed twice, once for each row.
        if (cells[Photo])
            keys.append(QString::fromUtf8(cells[Photo]->data(), qsizetype(cells[Photo]->size())));
    });
    for (const QString& key : std::as_const(keys)) {
        const auto p = store->photo(key.toStdString());
        // qHash of the bytes stands for the picture, so a picture replaced under the same key
        // still changes the snapshot.
        lines.append(key + QLatin1Char('=') +
                     (p ? QString::number(qHash(QByteArray::fromStdString(p->bytes))) : "missing"));
    }
    for (const auto& [name, value] : store->settings())
        lines.append(QString::fromStdString(name + "=" + value));
    // Only the count is kept; any added audit line changes it.
    int audited = 0;
    store->scanAudit([&audited](const AuditEntry&) { ++audited; });
    lines.append(QStringLiteral("audit %1").arg(audited));
    return lines.join(QLatin1Char('\n'));
}

std::vector<AuditEntry> TestStaffHandler::audit() const
{
    std::vector<AuditEntry> entries;
    openStore()->scanAudit([&entries](const AuditEntry& e) { entries.push_back(e); });
    return entries;
}

std::int64_t TestStaffHandler::idOf(const char* kh) const
{
    std::int64_t id = 0;
    openStore()->scan([&](CandidateStore::Cells cells) {
        // Comparing the optional cell with a string_view never matches a null exam number.
        if (cells[KH] == std::string_view(kh))
            id = std::stoll(std::string(*cells[Id]));
    });
    return id;
}

void TestStaffHandler::whoReachesStaffPaths_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    const QStringList operations = {"",
                                    "account",
                                    "list",
                                    "counts",
                                    "correct",
                                    "delete",
                                    "results",
                                    "import-results",
                                    "import-photos",
                                    "export/csv",
                                    "export/xlsx",
                                    "calendar",
                                    "no-such-thing",
                                    "../DataSetProvider1/rows"};
    // Five methods times fourteen operations, plus the bare prefix without a slash, gives 75 rows
    // per backend. The operations include real routes, an empty one, an unknown one and a path
    // climbing out with .. toward the provider.
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
        for (const QString& op : operations) {
            const QString path = QString::fromStdString(Prefix) + op;
            QTest::addRow("%s %s", method, qPrintable(path)) << QString::fromLatin1(method) << path;
        }
        QTest::addRow("%s /datasnap/staff", method)
            << QString::fromLatin1(method) << QStringLiteral("/datasnap/staff");
    }
}

void TestStaffHandler::whoReachesStaffPaths()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    const QString before = snapshot();
    // A body shaped like a real correct or delete request, so a route that let the caller through
    // would have something to write. The snapshot comparison below would then differ.
    const std::string body = R"({"id": 1, "reason": "x", "values": {"studentname": "x"}})";
    // A candidate computer's account, right as it is, never gets in; a missing one is 401 (a wrong
    // one too: wrongStaffPasswordsThrottled).
    QCOMPARE(call(method.toStdString(), path.toStdString(), body, Candidate, CandidatePassword).status(),
             403);
    QCOMPARE(call(method.toStdString(), path.toStdString(), body, "", "").status(), 401);
    QCOMPARE(snapshot(), before);
    // A staff account reaches the route (or its 404/405), never a 401 or 403.
    const int staff = call(method.toStdString(), path.toStdString(), "", Staff, StaffPassword).status();
    // The staff call sends no body, so even a write route reached here has nothing to change. Any
    // status but 401 and 403 passes, since the route itself may answer 200, 400, 404 or 405.
    QVERIFY2(staff != 401 && staff != 403, qPrintable(QString::number(staff)));
}

void TestStaffHandler::largeBodiesOnlyFromStaff()
{
    // Above the provider's limit a body is read only for a staff account: the others are refused
    // on the headers alone.
    HttpRequest head;
    // Headers only, no body. screen judges them before any body byte is read: it returns an answer
    // when it refuses and nothing when it would go on reading.
    head.method = "POST";
    head.path = Prefix + "import-photos";
    head.peer = "192.0.2.8";
    head.headers.emplace("Content-Type", "application/json");
    // MaxBody × 10 = 40,960 bytes: over the provider limit, under MaxStaffBody.
    head.headers.emplace("Content-Length", std::to_string(MaxBody * 10));
    HttpRequest candidate = head;
    candidate.headers.emplace("Authorization", basic(Candidate, CandidatePassword));
    const auto refused = DirectExchange::screen(m_handler->handler(), candidate);
    QVERIFY(refused);
    QCOMPARE(refused->status(), 403);
    const auto anonymous = DirectExchange::screen(m_handler->handler(), head);
    QVERIFY(anonymous);
    QCOMPARE(anonymous->status(), 401);
    HttpRequest staff = head;
    staff.headers.emplace("Authorization", basic(Staff, StaffPassword));
    // Staff may send this: screen returns nothing, meaning the body would be read.
    QVERIFY(!DirectExchange::screen(m_handler->handler(), staff));
    // The provider's own paths keep their limit, whoever asks.
    HttpRequest apply = staff;
    apply.path = Apply;
    // The same staff credentials, but Apply is a provider path, so 40,960 bytes exceeds MaxBody
    // and screen answers 413.
    QCOMPARE(DirectExchange::screen(m_handler->handler(), apply)->status(), 413);
    HttpRequest tooLarge = staff;
    // The old length is removed before the new one is added, so the request carries only
    // MaxStaffBody + 1 = 8,388,609.
    tooLarge.headers.erase("Content-Length");
    tooLarge.headers.emplace("Content-Length", std::to_string(MaxStaffBody + 1));
    QCOMPARE(DirectExchange::screen(m_handler->handler(), tooLarge)->status(), 413);
}

void TestStaffHandler::wrongStaffPasswordsThrottled()
{
    // Three wrong passwords reach policy.maxFailures; each of them is still a plain 401.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(call("GET", Prefix + "account", {}, Staff, "guess").status(), 401);
    // Blocked now, even with the right password.
    const HttpResponse blocked = call("GET", Prefix + "account", {}, Staff, StaffPassword);
    QCOMPARE(blocked.status(), 429);
    // Only the presence of Retry-After is checked, not its value.
    QVERIFY(!blocked.header("Retry-After").empty());
}

void TestStaffHandler::accountsFollowTheDatabase()
{
    // Accounts changed through another connection (another server, a command) count at once.
    QCOMPARE(call("GET", Prefix + "account", {}, Staff2, Staff2Password).status(), 401);
    // Staff2 is unknown until this write. The write goes through a second connection rather than
    // the registry, so the 200 below shows the registry reads the stored accounts.
    openStore()->write([&](CandidateWriter& w) {
        w.putAccount({Staff2, StoredAccount::Role::Staff, m_staff2Hash, "2018-06-02T00:00:00+08:00"});
    });
    const HttpResponse r = call("GET", Prefix + "account", {}, Staff2, Staff2Password);
    QCOMPARE(r.status(), 200);
    QCOMPARE(body(r)["account"], json(Staff2));
    // A changed password: the remembered one no longer counts.
    openStore()->write([&](CandidateWriter& w) {
        // Staff2 is stored again with Staff's hash, so Staff's password now signs in as Staff2 and
        // the old password fails.
        w.putAccount({Staff2, StoredAccount::Role::Staff, m_staffHash, "2018-06-02T00:00:00+08:00"});
    });
    QCOMPARE(call("GET", Prefix + "account", {}, Staff2, Staff2Password).status(), 401);
    QCOMPARE(call("GET", Prefix + "account", {}, Staff2, StaffPassword).status(), 200);
    // After this removal, the password that worked a line earlier is refused.
    openStore()->write([&](CandidateWriter& w) { w.removeAccount(Staff2); });
    QCOMPARE(call("GET", Prefix + "account", {}, Staff2, StaffPassword).status(), 401);
    // A staff account may also read the table as a candidate computer does.
    QCOMPARE(call("GET", Rows, {}, Staff, StaffPassword).status(), 200);
}

// Expected exam numbers are listed in the store's row order. Each filter member narrows the rows,
// and members combine, as the last row shows.
void TestStaffHandler::list_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("kh");
    QTest::newRow("all") << "{}"
                         << QStringList{"201806000001", "201806000002", "201806000003", "201806000004"};
    // The first row matches although its stored subject ends in spaces, so the comparison ignores
    // trailing spaces.
    QTest::newRow("subject, trailing spaces")
        << R"({"zhuanye": "器乐"})" << QStringList{"201806000001", "201806000004"};
    QTest::newRow("room") << R"({"kc": "第1考场"})" << QStringList{"201806000001", "201806000002"};
    // An empty string selects rows with no room at all: only the fourth.
    QTest::newRow("no room") << R"({"kc": ""})" << QStringList{"201806000004"};
    QTest::newRow("passed") << R"({"ceshihege": "合格"})" << QStringList{"201806000001"};
    QTest::newRow("no verdict") << R"({"ceshihege": ""})" << QStringList{"201806000002", "201806000004"};
    // The third row counts as having a photo, even though the key it holds is shared with the
    // second.
    QTest::newRow("no photo") << R"({"noPhoto": true})" << QStringList{"201806000004"};
    // Both rows have that subject, but the first holds 612.5, so only the fourth lacks a score.
    QTest::newRow("no score, subject")
        << R"({"noScore": true, "zhuanye": "器乐"})" << QStringList{"201806000004"};
}

void TestStaffHandler::list()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, kh);
    const HttpResponse r = post("list", json::parse(filter.toStdString()));
    QCOMPARE(r.status(), 200);
    const json answer = body(r);
    QStringList found;
    for (const json& row : answer["rows"])
        found.append(QString::fromStdString(row["KH"].get<std::string>()));
    QCOMPARE(found, kh);
    // count equals the number of rows returned; no filter here sets a limit.
    QCOMPARE(answer["count"].get<int>(), kh.size());
    // Every column, the identity number included: this is the staff's own table; and where the
    // registration came from.
    QCOMPARE(answer["rows"][0].size(), std::size_t(FieldCount) + 1);
    QCOMPARE(answer["rows"][0]["origin"], json("computer"));

    // The row set the console asks for holds the same rows, cell for cell, plain or zstd-coded.
    for (const std::string coding : {"", "zstd"}) {
        const HttpResponse packed =
            listAs(json::parse(filter.toStdString()), "application/vnd.talentreg.rowset", coding);
        QCOMPARE(packed.status(), 200);
        QCOMPARE(packed.header("Content-Type"), std::string("application/vnd.talentreg.rowset"));
        QCOMPARE(packed.header("Content-Encoding"), coding);
        // Decompression is capped at 1 << 20 = 1,048,576 bytes.
        const wire::RowSet rows = wire::RowSet::decode(
            coding.empty() ? packed.body() : wire::ZstdDecoder::decode(packed.body(), 1 << 20));
        QCOMPARE(rows.rowCount(), answer["rows"].size());
        QCOMPARE(rows.fieldCount(), std::size_t(FieldCount) + 1);
        for (std::size_t n = 0; n < rows.rowCount(); ++n) {
            const json& row = answer["rows"][n];
            for (std::size_t f = 0; f < rows.fieldCount(); ++f) {
                // Row set fields are looked up in the JSON row by name, so both forms must use the
                // same column names.
                const json& cell = row[rows.fields()[f].name];
                // A JSON null must be a null cell. Any other value compares as text: strings as
                // they are, numbers such as the id by their JSON dump, so 1 becomes "1".
                if (cell.is_null())
                    QVERIFY(rows.isNull(n, f));
                else
                    QCOMPARE(std::string(rows.value(n, f)),
                             cell.is_string() ? cell.get<std::string>() : cell.dump());
            }
        }
    }
}

// Only an Accept that names the row set type with a usable weight selects it. Wildcards do not,
// q=0 refuses it, and q=2 lies outside 0 to 1 and is not taken as a choice. The match ignores
// letter case.
void TestStaffHandler::listForm_data()
{
    QTest::addColumn<QString>("accept");
    QTest::addColumn<bool>("rowSet");
    QTest::newRow("no Accept") << QString() << false;
    QTest::newRow("JSON") << QStringLiteral("application/json") << false;
    QTest::newRow("any type") << QStringLiteral("*/*") << false;
    QTest::newRow("a range") << QStringLiteral("application/*") << false;
    QTest::newRow("row set") << QStringLiteral("application/vnd.talentreg.rowset") << true;
    QTest::newRow("row set among others, any case")
        << QStringLiteral("application/json;q=0.5, Application/Vnd.Talentreg.Rowset") << true;
    QTest::newRow("row set refused by weight")
        << QStringLiteral("application/vnd.talentreg.rowset;q=0") << false;
    QTest::newRow("row set with a malformed weight")
        << QStringLiteral("application/vnd.talentreg.rowset;q=2") << false;
}

// Only a client that names the row set gets it; every other keeps the JSON answer.
void TestStaffHandler::listForm()
{
    QFETCH(QString, accept);
    QFETCH(bool, rowSet);
    // No filter, so all four rows come back in either form; an empty accept sends no Accept
    // header.
    const HttpResponse r = listAs(json::object(), accept.toStdString(), {});
    QCOMPARE(r.status(), 200);
    if (rowSet) {
        QCOMPARE(r.header("Content-Type"), std::string("application/vnd.talentreg.rowset"));
        QCOMPARE(wire::RowSet::decode(r.body()).rowCount(), std::size_t(4));
    } else {
        QVERIFY(r.header("Content-Type").starts_with("application/json"));
        QCOMPARE(body(r)["rows"].size(), std::size_t(4));
    }
}

void TestStaffHandler::counts()
{
    const HttpResponse r = call("GET", Prefix + "counts");
    QCOMPARE(r.status(), 200);
    const json c = body(r);
    QCOMPARE(c["total"], json(4));
    // Each group lists the empty value first, then the others in byte order of their UTF-8 text.
    // The first row's padded subject counts with the plain one, making 器乐 2. Rows without a room
    // or verdict group under the empty value.
    QCOMPARE(c["bySubject"],
             json::parse(R"([{"value": "器乐", "count": 2}, {"value": "声乐", "count": 2}])"));
    QCOMPARE(
        c["byRoom"],
        json::parse(
            R"([{"value": "", "count": 1}, {"value": "第1考场", "count": 2}, {"value": "第2考场", "count": 1}])"));
    QCOMPARE(
        c["byVerdict"],
        json::parse(
            R"([{"value": "", "count": 2}, {"value": "不合格", "count": 1}, {"value": "合格", "count": 1}])"));
}

// Every row corrects the second candidate. A 200 row names field=value to find in the returned
// row; the others name a piece of the error. Validation failures answer 422, while an unknown
// member or a value of the wrong JSON type answers 400.
void TestStaffHandler::correct_data()
{
    QTest::addColumn<QString>("values"); // of row 201806000002
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("told"); // in the error, or "field=value" of the stored row

    QTest::newRow("name and school") << R"({"studentname": "李小雷", "school": "城北中学"})" << 200
                                     << "studentname=李小雷";
    // A lower-case final x is accepted and the server fills sex from the number; clearing the
    // number clears sex too.
    QTest::newRow("identity number, sex follows") << R"({"sfz": "11010519491231002x"})" << 200 << "sex=女";
    QTest::newRow("identity number cleared") << R"({"sfz": null})" << 200 << "sex=<null>";
    QTest::newRow("exam number changed") << R"({"KH": "201806000099"})" << 200 << "KH=201806000099";
    // That exam number already belongs to the first candidate.
    QTest::newRow("exam number taken") << R"({"KH": "201806000001"})" << 422 << "已被另一名考生使用";
    QTest::newRow("exam number not 12 digits") << R"({"KH": "20180600009"})" << 422 << "12位数字";
    QTest::newRow("exam number emptied") << R"({"KH": null})" << 422 << "请填写中考准考证号";
    QTest::newRow("wrong check character") << R"({"sfz": "110105194912310021"})" << 422 << "身份证号";
    QTest::newRow("identity number as the name")
        << R"({"studentname": "11010519491231002X"})" << 422 << "姓名栏里填的是数字";
    QTest::newRow("name without Han") << R"({"studentname": "Li Lei"})" << 422 << "姓名中没有汉字";
    // ceshihege belongs to the results route, so correct refuses it.
    QTest::newRow("a server column") << R"({"ceshihege": "合格"})" << 422 << "只能修改报名信息";
    QTest::newRow("unknown field") << R"({"email": "x"})" << 400 << "email";
    // An empty values object is refused rather than taken as a no-op.
    QTest::newRow("nothing") << R"({})" << 422 << "没有要修改";
    QTest::newRow("number instead of text") << R"({"tel": 138})" << 400 << "tel";
}

void TestStaffHandler::correct()
{
    QFETCH(QString, values);
    QFETCH(int, status);
    QFETCH(QString, told);
    const QString before = snapshot();
    const std::int64_t id = idOf("201806000002");
    // The id is looked up every time because the store assigns it.
    const HttpResponse r = post("correct", {{"id", id}, {"values", json::parse(values.toStdString())}});
    QCOMPARE(r.status(), status);
    if (status != 200) {
        // On a refusal, the error must contain the expected piece and the database must be exactly
        // as before.
        QVERIFY2(QString::fromStdString(body(r)["error"].get<std::string>()).contains(told),
                 r.body().c_str());
        QCOMPARE(snapshot(), before);
        return;
    }
    const json row = body(r)["row"];
    // told splits at the first '=' into field and expected value; "<null>" stands for a JSON null.
    const QString field = told.section(QLatin1Char('='), 0, 0);
    const QString expected = told.section(QLatin1Char('='), 1);
    const json& stored = row[field.toStdString()];
    QCOMPARE(stored.is_null() ? QStringLiteral("<null>") : QString::fromStdString(stored.get<std::string>()),
             expected);
    QCOMPARE(row["id"], json(id));
    // The row is written, the audit names the staff member and never the identity number.
    const std::vector<AuditEntry> entries = audit();
    QCOMPARE(entries.back().action, std::string("staff-correct"));
    QCOMPARE(entries.back().account, Staff);
    QCOMPARE(entries.back().source, std::string("192.0.2.7"));
    QVERIFY(entries.back().changes.find("11010519491231") == std::string::npos);
    // The candidate computers see it in their next fetch.
    QVERIFY(m_provider->rows().encodeMs > 0);
    // After a successful correction, an id no row holds answers 404.
    QCOMPARE(post("correct", {{"id", 99999}, {"values", {{"studentname", "x"}}}}).status(), 404);
}

void TestStaffHandler::remove_data()
{
    QTest::addColumn<QString>("kh");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("photoStays"); // the row's picture is still shown by another row
    // The first candidate owns p1 alone; the second shares its picture with the third.
    QTest::newRow("own photo goes") << "201806000001"
                                    << "测试考生" << 200 << false;
    QTest::newRow("shared photo stays") << "201806000002"
                                        << "重复报名" << 200 << true;
    // A reason of spaces counts as none, and a line break is refused; both answer 422 and write
    // nothing.
    QTest::newRow("no reason") << "201806000001"
                               << "  " << 422 << true;
    QTest::newRow("reason with a line break") << "201806000001"
                                              << "a\nb" << 422 << true;
}

void TestStaffHandler::remove()
{
    QFETCH(QString, kh);
    QFETCH(QString, reason);
    QFETCH(int, status);
    QFETCH(bool, photoStays);
    const QString before = snapshot();
    const std::int64_t id = idOf(kh.toLatin1().constData());
    // The row's photo key is read before the delete. Both candidates used here have one, so the
    // cell is never null.
    std::string photo;
    openStore()->scan([&](CandidateStore::Cells cells) {
        if (cells[Id] == std::string_view(std::to_string(id)))
            photo = std::string(*cells[Photo]);
    });
    const HttpResponse r = post("delete", {{"id", id}, {"reason", reason.toStdString()}});
    QCOMPARE(r.status(), status);
    if (status != 200) {
        QCOMPARE(snapshot(), before);
        return;
    }
    QCOMPARE(body(r)["deleted"]["KH"], json(kh.toStdString()));
    QCOMPARE(idOf(kh.toLatin1().constData()), std::int64_t(0));
    // The picture survives only when another row still points to its key.
    QCOMPARE(bool(openStore()->photo(photo)), photoStays);
    // Who, when, the exam number and the reason; nothing of the person.
    const AuditEntry e = audit().back();
    QCOMPARE(e.action, std::string("staff-delete"));
    QCOMPARE(e.account, Staff);
    QCOMPARE(e.kh, std::optional<std::string>(kh.toStdString()));
    QCOMPARE(e.reason, reason.toStdString());
    QVERIFY(e.when.isValid());
    QCOMPARE(json::parse(e.changes), json({{"id", id}}));
    // Deleting the same id a second time answers 404.
    QCOMPARE(post("delete", {{"id", id}, {"reason", "again"}}).status(), 404);
    // A new registration never gets the deleted row's id.
    const json log = {{"maxErrors", 0},
                      {"changes", json::array({{{"kind", "insert"}, {"values", {{"KH", "201806000050"}}}}})}};
    // A single insert through the provider's Apply, as the candidate computer, with maxErrors 0.
    const HttpResponse applied = call("POST", Apply, log.dump(), Candidate, CandidatePassword);
    QCOMPARE(applied.status(), 200);
    QVERIFY(body(applied)["results"][0]["row"]["id"].get<std::int64_t>() > id);
}

// after lists ceshih|kc|ceshihege of the second candidate, "-" standing for null. That row starts
// with no ceshih, room 第1考场 and no verdict, so untouched members read -|第1考场|-.
void TestStaffHandler::setResults_data()
{
    QTest::addColumn<QString>("members");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("after"); // ceshih|kc|ceshihege of 201806000002, or a part of the error
    QTest::newRow("all three") << R"({"ceshih": "CS0002", "kc": "第3考场", "ceshihege": "合格"})" << 200
                               << "CS0002|第3考场|合格";
    QTest::newRow("failed, room kept") << R"({"ceshihege": "不合格"})" << 200 << "-|第1考场|不合格";
    // An empty verdict clears it, and the room loses its surrounding spaces.
    QTest::newRow("verdict cleared, trimmed room")
        << R"({"ceshihege": "", "kc": " 第2考场 "})" << 200 << "-|第2考场|-";
    QTest::newRow("room cleared by null") << R"({"kc": null})" << 200 << "-|-|-";
    // Only 合格, 不合格 or blank are verdicts. The error quotes the refused value, and a bad verdict
    // also refuses the room sent with it.
    QTest::newRow("是") << R"({"ceshihege": "是"})" << 422 << "只能是“合格”“不合格”或空白";
    QTest::newRow("通过") << R"({"ceshihege": "通过"})" << 422 << "“通过”";
    QTest::newRow("PASS") << R"({"ceshihege": "PASS", "kc": "A"})" << 422 << "“PASS”";
    QTest::newRow("room with a line break") << R"({"kc": "第1\n考场"})" << 422 << "换行";
    // A registration field is not a results member, so it answers 400.
    QTest::newRow("registration field") << R"({"studentname": "x"})" << 400 << "studentname";
    QTest::newRow("nothing") << R"({})" << 422 << "没有要设置";
}

void TestStaffHandler::setResults()
{
    QFETCH(QString, members);
    QFETCH(int, status);
    QFETCH(QString, after);
    const QString before = snapshot();
    json request = json::parse(members.toStdString());
    request["id"] = idOf("201806000002");
    const HttpResponse r = post("results", request);
    QCOMPARE(r.status(), status);
    if (status != 200) {
        QVERIFY2(QString::fromStdString(body(r)["error"].get<std::string>()).contains(after),
                 r.body().c_str());
        QCOMPARE(snapshot(), before);
        return;
    }
    const json row = body(r)["row"];
    QStringList parts;
    for (const char* f : {"ceshih", "kc", "ceshihege"})
        parts << (row[f].is_null() ? QStringLiteral("-") : QString::fromStdString(row[f].get<std::string>()));
    QCOMPARE(parts.join(QLatin1Char('|')), after);
    QCOMPARE(audit().back().action, std::string("staff-results"));
}

void TestStaffHandler::resultsInEveryEncoding_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("read"); // as the summary names it
    // Both UTF-16 byte orders are reported as UTF-16, and UTF-8 with or without a BOM as UTF-8.
    QTest::newRow("UTF-8") << "UTF-8"
                           << "UTF-8";
    QTest::newRow("UTF-8 with BOM") << "UTF-8 BOM"
                                    << "UTF-8";
    QTest::newRow("UTF-16LE with BOM") << "UTF-16LE"
                                       << "UTF-16";
    QTest::newRow("UTF-16BE with BOM") << "UTF-16BE"
                                       << "UTF-16";
    QTest::newRow("GB18030") << "GB18030"
                             << "GB18030";
}

void TestStaffHandler::resultsInEveryEncoding()
{
    QFETCH(QString, encoding);
    QFETCH(QString, read);
    // Chinese headers, CRLF line ends and full-width parentheses in the room, for the second and
    // fourth candidates.
    const QString text = QStringLiteral("中考准考证号,专业测试准考证号,考场,专业测试结果\r\n"
                                        "201806000002,CS0002,第3考场（艺术楼）,合格\r\n"
                                        "201806000004,CS0004,第3考场（艺术楼）,不合格\r\n");
    const QByteArray file = encoded(text, encoding);
    const HttpResponse r =
        post("import-results", {{"name", "成绩.csv"}, {"data", file.toBase64().toStdString()}});
    QCOMPARE(r.status(), 200);
    const json answer = body(r);
    QCOMPARE(answer["encoding"], json(read.toStdString()));
    QVERIFY(QString::fromStdString(answer["summary"].get<std::string>())
                .contains(QStringLiteral("按 %1 编码读取").arg(read)));
    QCOMPARE(answer["written"], json(true));
    // The same rows whatever the encoding.
    const json rows = body(post("list", {{"kc", "第3考场（艺术楼）"}}))["rows"];
    // The exact room filter returns both rows in store order, the second candidate first.
    QCOMPARE(rows.size(), std::size_t(2));
    QCOMPARE(rows[0]["ceshih"], json("CS0002"));
    QCOMPARE(rows[0]["ceshihege"], json("合格"));
    QCOMPARE(rows[1]["ceshihege"], json("不合格"));
    const AuditEntry e = audit().back();
    QCOMPARE(e.action, std::string("import-results"));
    QCOMPARE(e.account, Staff);
}

void TestStaffHandler::resultsPreviewAndRefusal()
{
    const QByteArray file = QStringLiteral("KH,kc,ceshihege\n"
                                           "201806000002,第3考场,合格\n"
                                           "201806000003,第3考场,通过\n"
                                           "201899999999,第3考场,合格\n"
                                           "2.01806E+11,第3考场,合格\n")
                                .toUtf8();
    const QString before = snapshot();
    const json request = {{"name", "r.csv"}, {"data", file.toBase64().toStdString()}};
    // preview=true runs the same checks and reports the same changes without writing.
    json preview = request;
    preview["preview"] = true;
    const HttpResponse p = post("import-results", preview);
    QCOMPARE(p.status(), 200);
    const json shown = body(p);
    QCOMPARE(shown["written"], json(false));
    // Every problem, with its line, in the order of the file; the unknown exam number among them.
    QCOMPARE(shown["problemCount"], json(3));
    std::vector<int> lines;
    for (const json& problem : shown["problems"])
        lines.push_back(problem["line"].get<int>());
    QCOMPARE(lines, (std::vector<int>{3, 4, 5}));
    QVERIFY(shown["problems"][0]["message"].get<std::string>().find("“通过”") != std::string::npos);
    QVERIFY(shown["problems"][1]["message"].get<std::string>().find("不在考生表中") != std::string::npos);
    // The good line still shows its change, room 第1考场 to 第3考场, although other lines fail.
    QCOMPARE(shown["changes"][0]["before"]["kc"], json("第1考场"));
    QCOMPARE(shown["changes"][0]["after"]["kc"], json("第3考场"));
    QCOMPARE(snapshot(), before);

    // Without preview, the whole file is refused with 422, and the valid line is not written
    // either.
    const HttpResponse applied = post("import-results", request);
    QCOMPARE(applied.status(), 422);
    QCOMPARE(body(applied)["problems"].size(), std::size_t(3));
    QVERIFY(body(applied)["error"].get<std::string>().find("没有写入任何内容") != std::string::npos);
    QCOMPARE(snapshot(), before);

    // Neither UTF-8 nor GB18030: refused by its line.
    const QByteArray broken = "KH,kc\n201806000002,\x80\xFF\n";
    const HttpResponse bad =
        post("import-results", {{"name", "b.csv"}, {"data", broken.toBase64().toStdString()}});
    QCOMPARE(bad.status(), 422);
    QCOMPARE(body(bad)["problems"][0]["line"], json(2));
    // A name climbing with .. answers 400 even with empty data; data that is not Base64 answers
    // 400 too.
    QCOMPARE(post("import-results", {{"name", "../x.csv"}, {"data", ""}}).status(), 400);
    QCOMPARE(post("import-results", {{"name", "x.csv"}, {"data", "not base64!"}}).status(), 400);
    QCOMPARE(snapshot(), before);
}

void TestStaffHandler::photosSeveralInOneRequest()
{
    const QString before = snapshot();
    // File names carry the exam number and an extension, and .JPG in upper case is accepted. 1200
    // × 1600 is stored halved, as 600 × 800.
    const json good = {{"name", "201806000003.jpg"}, {"data", jpeg(300, 400).toBase64().toStdString()}};
    const json big = {{"name", "201806000004.JPG"}, {"data", jpeg(1200, 1600).toBase64().toStdString()}};
    // Named as a PNG but holding four letters of text, so it is not a picture.
    const json notPicture = {{"name", "201806000002.png"},
                             {"data", QByteArray("text").toBase64().toStdString()}};
    const json unknown = {{"name", "201899999999.jpg"}, {"data", jpeg(100, 100).toBase64().toStdString()}};

    // One good file among two bad ones: the request is refused with two problems, and nothing is
    // stored, the good photo included.
    const HttpResponse refused = post("import-photos", {{"files", {good, notPicture, unknown}}});
    QCOMPARE(refused.status(), 422);
    QCOMPARE(body(refused)["problems"].size(), std::size_t(2));
    QCOMPARE(snapshot(), before);

    // The preview reports the stored size of the second file without writing it.
    const HttpResponse preview = post("import-photos", {{"files", {good, big}}, {"preview", true}});
    QCOMPARE(preview.status(), 200);
    QCOMPARE(body(preview)["photos"][1]["stored"], json({{"width", 600}, {"height", 800}}));
    QCOMPARE(snapshot(), before);

    const HttpResponse stored = post("import-photos", {{"files", {good, big}}});
    QCOMPARE(stored.status(), 200);
    QCOMPARE(body(stored)["photos"].size(), std::size_t(2));
    const json rows = body(post("list", json::object()))["rows"];
    // Indexes 2 and 3 are the third and fourth candidates in list order. Each gets a new key
    // starting with its exam number and a dash, so the third no longer points to the shared key.
    for (const std::size_t i : {2, 3}) {
        QVERIFY(rows[i]["photo"].get<std::string>().starts_with(rows[i]["KH"].get<std::string>() + "-"));
        // Read through the test's own store object rather than through the handler.
        const auto photo = m_store->photo(rows[i]["photo"].get<std::string>());
        QVERIFY(photo);
        QCOMPARE(photo->mimeType, std::string("image/jpeg"));
    }
    QCOMPARE(audit().back().account, Staff);
}

void TestStaffHandler::exportReadBackBySpreadsheet()
{
    const HttpResponse csv = call("GET", Prefix + "export/csv");
    QCOMPARE(csv.status(), 200);
    QVERIFY(csv.header("Content-Type").starts_with("text/csv"));
    // The CSV opens with the UTF-8 byte order mark, then the quoted first header.
    QVERIFY(csv.body().starts_with("\xEF\xBB\xBF\"中考准考证号\""));

    const HttpResponse xlsx = call("GET", Prefix + "export/xlsx");
    QCOMPARE(xlsx.status(), 200);
    QCOMPARE(xlsx.header("Content-Type"),
             std::string("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"));
    QVERIFY(xlsx.header("Content-Disposition").find("attachment") != std::string::npos);
    // Written into the case's temporary directory so that the Python reader can open it.
    const QString file = m_dir->filePath(QStringLiteral("out.xlsx"));
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(xlsx.body().data(), qint64(xlsx.body().size()));
    }
    // Read back as a spreadsheet program would: Debian's python3-openpyxl.
    const QString python =
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    // python3 is looked up only in /usr/bin; without it the case fails rather than being skipped.
    QVERIFY2(!python.isEmpty(), "python3 (with python3-openpyxl) is needed");
    QProcess p;
    dieWithTest(p);
    // The script prints, as one JSON object, each cell's value and openpyxl data type ('s' for
    // text, 'n' for number), each column's width and the frozen-pane cell.
    p.start(python, {QStringLiteral("-c"), QStringLiteral(R"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
rows = [[{"v": c.value, "t": c.data_type} for c in row] for row in ws.iter_rows()]
widths = [ws.column_dimensions[openpyxl.utils.get_column_letter(i + 1)].width for i in range(ws.max_column)]
print(json.dumps({"rows": rows, "widths": widths, "frozen": ws.freeze_panes}, ensure_ascii=False))
)"),
                     file});
    // Up to 60,000 ms for the interpreter to load openpyxl and read the file.
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    // Standard output holds the single JSON line the script printed.
    const json book = json::parse(p.readAllStandardOutput().toStdString());
    const json& rows = book["rows"];
    QCOMPARE(rows.size(), std::size_t(5)); // one header row and four candidates
    QCOMPARE(rows[0][0]["v"], json("中考准考证号"));
    // Column 12 is 照片, the photo column, which shows 有 or 无 rather than a key.
    QCOMPARE(rows[0][12]["v"], json("照片"));
    // Codes are text with every digit; the Chinese intact; the score a number; spaces kept.
    QCOMPARE(rows[1][0], json({{"v", "201806000001"}, {"t", "s"}}));
    // Eighteen digits would lose precision as a spreadsheet number, so identity numbers stay text
    // with every digit and the final X.
    QCOMPARE(rows[1][1], json({{"v", "11010519491231002X"}, {"t", "s"}}));
    QCOMPARE(rows[2][1], json({{"v", "360426199101010071"}, {"t", "s"}}));
    QCOMPARE(rows[1][2]["v"], json("韩梅梅"));
    QCOMPARE(rows[1][6]["v"], json("器乐        "));
    // The score is a number cell, 612.5.
    QCOMPARE(rows[1][10], json({{"v", 612.5}, {"t", "n"}}));
    QCOMPARE(rows[1][12]["v"], json("有"));
    QCOMPARE(rows[4][12]["v"], json("无"));
    // A2 freezes the header row.
    QCOMPARE(book["frozen"], json("A2"));
    // Wide enough for the 18 characters of an identity number and for the Chinese headers.
    QVERIFY(book["widths"][1].get<double>() >= 18);
    QVERIFY(book["widths"][7].get<double>() >= 16);
}

void TestStaffHandler::calendarMovesTheRules()
{
    // One insert through Apply as the candidate computer; the result of its single change carries
    // status and reason.
    const auto insert = [this](const char* kh) {
        const json log = {{"maxErrors", 0},
                          {"changes", json::array({{{"kind", "insert"}, {"values", {{"KH", kh}}}}})}};
        return body(call("POST", Apply, log.dump(), Candidate, CandidatePassword))["results"][0];
    };
    // The candidate's table fetch, reused to read the Talentreg-Calendar header that comes with
    // the table.
    HttpRequest rows;
    rows.method = "GET";
    rows.path = Rows;
    rows.headers.emplace("Authorization", basic(Candidate, CandidatePassword));
    // Nothing stored: the settings' calendar, and nothing published.
    json shown = body(call("GET", Prefix + "calendar"));
    QCOMPARE(shown["stored"], json(false));
    // The built-in deadline is June 18, after Now (June 10), so registration is still open.
    QCOMPARE(shown["registrationDeadline"], json("2018-06-18T00:00:00"));
    QCOMPARE(DirectExchange::serve(m_handler->handler(), rows).header("Talentreg-Calendar"), std::string());
    QCOMPARE(insert("201806000010")["status"], json("applied"));

    // A calendar whose deadline is before Now, with printStart given as a bare date.
    const json earlier = {{"registrationDeadline", "2018-06-05T12:00:00"},
                          {"printStart", "2018-06-06"},
                          {"printEnd", "2018-06-08T00:00:00"},
                          {"scoreStart", "2018-06-09T00:00:00"}};
    const HttpResponse set = call("PUT", Prefix + "calendar", earlier.dump());
    QCOMPARE(set.status(), 200);
    QCOMPARE(body(set)["stored"], json(true));
    // The bare date is stored as its midnight, 2018-06-06T00:00:00.
    QCOMPARE(body(set)["printStart"], json("2018-06-06T00:00:00"));
    // The provider's rules move: registration has closed (now is June 10), score entry is open.
    const json refused = insert("201806000011");
    QCOMPARE(refused["status"], json("failed"));
    // The refusal names the deadline in its Chinese form, 2018年6月5日 12:00.
    QVERIFY(refused["reason"].get<std::string>().find("2018年6月5日 12:00") != std::string::npos);
    // Score entry opened June 9 and Now is June 10, so the first candidate, who passed, takes a
    // score of 600.
    const json score = {
        {"maxErrors", 0},
        {"changes",
         json::array({{{"kind", "update"}, {"id", idOf("201806000001")}, {"values", {{"zkcj", "600"}}}}})}};
    QCOMPARE(body(call("POST", Apply, score.dump(), Candidate, CandidatePassword))["results"][0]["status"],
             json("applied"));
    // And the candidate computers get the dates with the table.
    QCOMPARE(DirectExchange::serve(m_handler->handler(), rows).header("Talentreg-Calendar"),
             std::string("registrationDeadline=2018-06-05T12:00:00;printStart=2018-06-06T00:00:00;"
                         "printEnd=2018-06-08T00:00:00;scoreStart=2018-06-09T00:00:00"));
    // Another provider of the same database (another server) enforces the same dates.
    const std::unique_ptr<CandidateStore> other = openStore();
    // A second provider on a second connection, with the same rules, reads the stored calendar
    // from the database.
    CandidateProvider otherProvider(*other, m_provider->rules());
    QCOMPARE(otherProvider.calendar().registrationDeadline, QDateTime(QDate(2018, 6, 5), QTime(12, 0)));
    QCOMPARE(otherProvider.rows().calendar.stored, true);

    // Refused calendars leave it as it was.
    const QString before = snapshot();
    json backwards = earlier;
    // printEnd before printStart answers 422, a malformed date 422, and a missing member 400.
    backwards["printEnd"] = "2018-06-05T00:00:00";
    QCOMPARE(call("PUT", Prefix + "calendar", backwards.dump()).status(), 422);
    json notADate = earlier;
    notADate["scoreStart"] = "June 9";
    QCOMPARE(call("PUT", Prefix + "calendar", notADate.dump()).status(), 422);
    json missing = earlier;
    missing.erase("scoreStart");
    QCOMPARE(call("PUT", Prefix + "calendar", missing.dump()).status(), 400);
    QCOMPARE(snapshot(), before);

    // Removed: back to the settings, nothing published.
    QCOMPARE(body(call("DELETE", Prefix + "calendar"))["stored"], json(false));
    // The DELETE itself writes the staff-calendar line, and registration reopens under the June 18
    // deadline.
    QCOMPARE(audit().back().action, std::string("staff-calendar"));
    QCOMPARE(DirectExchange::serve(m_handler->handler(), rows).header("Talentreg-Calendar"), std::string());
    QCOMPARE(insert("201806000012")["status"], json("applied"));
}

void TestStaffHandler::applyAuditsTheAccount()
{
    const json log = {{"maxErrors", 0},
                      {"changes", json::array({{{"kind", "insert"}, {"values", {{"KH", "201806000020"}}}}})}};
    QCOMPARE(call("POST", Apply, log.dump(), Candidate, CandidatePassword).status(), 200);
    const AuditEntry e = audit().back();
    // A provider insert is audited as insert, with the candidate account and the fixed peer as its
    // source.
    QCOMPARE(e.action, std::string("insert"));
    QCOMPARE(e.account, Candidate);
    QCOMPARE(e.source, std::string("192.0.2.7"));
}

// The office's score: the candidate's own rule (normalised, 0 to the highest, one decimal), only
// for a pass; a verdict that leaves the pass keeps the score unless the request clears it.
void TestStaffHandler::staffScore_data()
{
    // kh picks the row: the first candidate passed with 612.5, and the second has no verdict yet.
    QTest::addColumn<QString>("kh");
    QTest::addColumn<QString>("members");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("after"); // ceshihege|zkcj, or a part of the error
    // 201806000001 passed with 612.5; 201806000002 has no verdict yet.
    QTest::newRow("corrected") << "201806000001"
                               << R"({"zkcj": "598"})" << 200 << "合格|598";
    // Full-width digits and point, an ideographic space and a trailing space read as 600.5.
    QTest::newRow("full-width, spaces around") << "201806000001"
                                               << R"({"zkcj": "　６００．５ "})" << 200 << "合格|600.5";
    // 750 is the highest accepted score. 750.5 and -1 fall outside 0 to 750, and 600.25 has two
    // decimals.
    QTest::newRow("the highest") << "201806000001"
                                 << R"({"zkcj": "750"})" << 200 << "合格|750";
    QTest::newRow("cleared by empty") << "201806000001"
                                      << R"({"zkcj": ""})" << 200 << "合格|-";
    QTest::newRow("cleared by null") << "201806000001"
                                     << R"({"zkcj": null})" << 200 << "合格|-";
    QTest::newRow("above the highest") << "201806000001"
                                       << R"({"zkcj": "750.5"})" << 422 << "0到750";
    QTest::newRow("two decimals") << "201806000001"
                                  << R"({"zkcj": "600.25"})" << 422 << "最多一位小数";
    QTest::newRow("negative") << "201806000001"
                              << R"({"zkcj": "-1"})" << 422 << "0到750";
    QTest::newRow("not a number") << "201806000001"
                                  << R"({"zkcj": "六百"})" << 422 << "中考成绩";
    // A score needs a pass. Without a verdict it is refused, but sent together with 合格 in the same
    // request it is accepted.
    QTest::newRow("without a pass") << "201806000002"
                                    << R"({"zkcj": "600"})" << 422 << "只有专业测试结果为“合格”";
    QTest::newRow("pass and score at once") << "201806000002"
                                            << R"({"ceshihege": "合格", "zkcj": "600"})" << 200 << "合格|600";
    // Leaving the pass keeps 612.5 unless zkcj is cleared in the same request; a new score
    // together with a fail is refused.
    QTest::newRow("failed: score kept") << "201806000001"
                                        << R"({"ceshihege": "不合格"})" << 200 << "不合格|612.5";
    QTest::newRow("failed: score cleared with it")
        << "201806000001"
        << R"({"ceshihege": "不合格", "zkcj": null})" << 200 << "不合格|-";
    QTest::newRow("failed with a new score")
        << "201806000001"
        << R"({"ceshihege": "不合格", "zkcj": "600"})" << 422 << "只有专业测试结果为“合格”";
    // A JSON number instead of text answers 400, naming the member.
    QTest::newRow("a number, not text") << "201806000001"
                                        << R"({"zkcj": 600})" << 400 << "zkcj";
}

void TestStaffHandler::staffScore()
{
    QFETCH(QString, kh);
    QFETCH(QString, members);
    QFETCH(int, status);
    QFETCH(QString, after);
    const QString before = snapshot();
    json request = json::parse(members.toStdString());
    // qPrintable's pointer lasts only for this full expression, which covers idOf's whole use of
    // it.
    request["id"] = idOf(qPrintable(kh));
    const HttpResponse r = post("results", request);
    QCOMPARE(r.status(), status);
    if (status != 200) {
        QVERIFY2(QString::fromStdString(body(r)["error"].get<std::string>()).contains(after),
                 r.body().c_str());
        QCOMPARE(snapshot(), before);
        return;
    }
    const json row = body(r)["row"];
    QStringList parts;
    for (const char* f : {"ceshihege", "zkcj"})
        parts << (row[f].is_null() ? QStringLiteral("-") : QString::fromStdString(row[f].get<std::string>()));
    QCOMPARE(parts.join(QLatin1Char('|')), after);
    // Audited with the account, and the score named when it changed.
    const AuditEntry e = audit().back();
    QCOMPARE(e.action, std::string("staff-results"));
    QCOMPARE(e.account, Staff);
    QCOMPARE(e.kh, std::optional<std::string>(kh.toStdString()));
    const json changes = json::parse(e.changes);
    // changes names zkcj only when the request sent it and the score ends other than 612.5. For
    // example, "cleared by empty" sends zkcj and ends with -, so true; "failed: score kept" sends
    // no zkcj, so false.
    QCOMPARE(changes.contains("zkcj"),
             request.contains("zkcj") && after.section(QLatin1Char('|'), 1) != "612.5");
}

// A 中考成绩 column in a results file: the same rule as on the card, refused whole otherwise.
void TestStaffHandler::scoresImported_data()
{
    // file is CSV text sent as UTF-8; after is the first and second candidates' scores joined by
    // '|'.
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("after"); // zkcj of 201806000001|201806000002, or a part of the error
    // The headers 中考成绩, zkcj and 中考分数 each select the score column, and full-width ６００ reads as
    // 600.
    QTest::newRow("corrected, full-width") << "KH,中考成绩\n201806000001,６００\n" << 200 << "600|-";
    QTest::newRow("cleared by an empty cell") << "KH,zkcj\n201806000001,\n" << 200 << "-|-";
    // The second candidate gets its pass and 598.5 on one line, so the score rule sees the new
    // pass.
    QTest::newRow("with the pass in the same row") << "KH,ceshihege,中考分数\n201806000002,合格,598.5\n"
                                                   << 200 << "612.5|598.5";
    QTest::newRow("without a pass") << "KH,zkcj\n201806000002,600\n" << 422 << "只有专业测试结果为“合格”";
    QTest::newRow("failed with a new score") << "KH,ceshihege,zkcj\n201806000001,不合格,600\n"
                                             << 422 << "只有专业测试结果为“合格”";
    // A fail alone leaves the first candidate's 612.5 in place.
    QTest::newRow("failed, score kept") << "KH,ceshihege\n201806000001,不合格\n" << 200 << "612.5|-";
    QTest::newRow("above the highest") << "KH,zkcj\n201806000001,750.5\n" << 422 << "0到750";
    QTest::newRow("two decimals") << "KH,zkcj\n201806000001,600.25\n" << 422 << "最多一位小数";
}

void TestStaffHandler::scoresImported()
{
    QFETCH(QString, file);
    QFETCH(int, status);
    QFETCH(QString, after);
    const QString before = snapshot();
    const json request = {{"name", "成绩.csv"}, {"data", file.toUtf8().toBase64().toStdString()}};
    json preview = request;
    preview["preview"] = true;
    // The preview answers 200 even for a file the apply refuses, and writes nothing. For each
    // refused row here its problemCount is 1.
    const HttpResponse p = post("import-results", preview);
    QCOMPARE(p.status(), 200);
    QCOMPARE(snapshot(), before);
    const HttpResponse r = post("import-results", request);
    QCOMPARE(r.status(), status);
    if (status != 200) {
        QCOMPARE(body(p)["problemCount"], json(1));
        QVERIFY2(QString::fromStdString(body(r)["problems"][0]["message"].get<std::string>()).contains(after),
                 r.body().c_str());
        QCOMPARE(snapshot(), before);
        return;
    }
    // The preview said what the import did.
    QCOMPARE(body(p)["changes"][0]["after"], body(r)["changes"][0]["after"]);
    const json answer = body(post("list", json::object()));
    QStringList scores;
    // Only the first two candidates, in list order, make up the joined scores.
    for (const json& row : answer["rows"]) {
        if (row["KH"] == json("201806000001") || row["KH"] == json("201806000002"))
            scores << (row["zkcj"].is_null() ? QStringLiteral("-")
                                             : QString::fromStdString(row["zkcj"].get<std::string>()));
    }
    QCOMPARE(scores.join(QLatin1Char('|')), after);
    // The audit says that the score was set or cleared, never what it is.
    const json lines = body(post("audit", {{"action", "import-results"}, {"limit", 1}}))["lines"];
    // The audit route, filtered to import-results with limit 1, returns the single newest line.
    QCOMPARE(lines.size(), std::size_t(1));
    const json changes = json::parse(lines[0]["changes"].get<std::string>());
    // Checked only when the file has a score column under either header name.
    if (file.contains(QStringLiteral("zkcj")) || file.contains(QStringLiteral("中考")))
        QVERIFY2(changes["zkcj"].is_null() || changes["zkcj"] == json("(已填写)"), changes.dump().c_str());
}

void TestStaffHandler::batchPreviewThenApply()
{
    const std::int64_t first = idOf("201806000001"), second = idOf("201806000002"),
                       third = idOf("201806000003");
    // All three get room 第10考场 and verdict 不合格. The third already failed, but its room changes, so
    // changed is 3.
    const json request = {{"ids", {first, second, third}}, {"kc", "第10考场"}, {"ceshihege", "不合格"}};
    const QString before = snapshot();
    json preview = request;
    preview["preview"] = true;
    const HttpResponse p = post("batch", preview);
    QCOMPARE(p.status(), 200);
    const json shown = body(p);
    QCOMPARE(shown["written"], json(false));
    QCOMPARE(shown["selected"], json(3));
    QCOMPARE(shown["changed"], json(3));
    // The first passed with a score: it would leave the pass, the score kept (not asked to clear).
    QCOMPARE(shown["scoresLeavingPass"], json(1));
    // The preview carries no clearScore, so nothing would be cleared.
    QCOMPARE(shown["scoresCleared"], json(0));
    QCOMPARE(shown["changes"][0]["before"]["kc"], json("第1考场"));
    QCOMPARE(shown["changes"][0]["after"]["kc"], json("第10考场"));
    // The third's before shows the 不合格 it already had.
    QCOMPARE(shown["changes"][2]["before"]["ceshihege"], json("不合格"));
    QCOMPARE(snapshot(), before);

    // Applied with the score cleared: what the preview said, one audit line per changed row.
    json apply = request;
    // clearScore clears the score of a row leaving the pass. Only the first row has one, so
    // scoresCleared is 1.
    apply["clearScore"] = true;
    // The audit size before the apply, so that exactly the lines it adds are counted.
    const std::size_t audited = audit().size();
    const HttpResponse a = post("batch", apply);
    QCOMPARE(a.status(), 200);
    QCOMPARE(body(a)["written"], json(true));
    QCOMPARE(body(a)["scoresCleared"], json(1));
    const json rows = body(post("list", {{"kc", "第10考场"}}))["rows"];
    QCOMPARE(rows.size(), std::size_t(3));
    for (const json& row : rows)
        QCOMPARE(row["ceshihege"], json("不合格"));
    // rows[0] is the first candidate, whose score is now cleared.
    QVERIFY(rows[0]["zkcj"].is_null());
    const std::vector<AuditEntry> lines = audit();
    QCOMPARE(lines.size(), audited + 3);
    for (std::size_t i = audited; i < lines.size(); ++i) {
        QCOMPARE(lines[i].action, std::string("staff-batch"));
        QCOMPARE(lines[i].account, Staff);
    }
    // The first new line, for the first candidate, records zkcj as null.
    QCOMPARE(json::parse(lines[audited].changes)["zkcj"], json(nullptr));
    // A second time changes nothing and audits nothing.
    const HttpResponse again = post("batch", request);
    // Every row already holds these values, so changed is 0 and no audit line is added.
    QCOMPARE(body(again)["changed"], json(0));
    QCOMPARE(audit().size(), lines.size());
}

void TestStaffHandler::batchRefusals_data()
{
    QTest::addColumn<QString>("request"); // "$1" stands for a real id
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("told");
    // An empty id list and a missing value to set both answer 422.
    QTest::newRow("no candidate") << R"({"ids": [], "kc": "A"})" << 422 << "没有选择考生";
    QTest::newRow("nothing to set") << R"({"ids": [$1]})" << 422 << "考场或专业测试结果";
    // One unknown id refuses the whole request with 404, and the error names that id.
    QTest::newRow("a deleted candidate among them")
        << R"({"ids": [$1, 999999], "kc": "A"})" << 404 << "999999";
    QTest::newRow("twice the same") << R"({"ids": [$1, $1], "kc": "A"})" << 422 << "两次";
    QTest::newRow("not a verdict") << R"({"ids": [$1], "ceshihege": "通过"})" << 422 << "“通过”";
    QTest::newRow("room with a line break") << R"({"ids": [$1], "kc": "第1\n考场"})" << 422 << "换行";
    // A string id is a type error: 400, naming its position ids[0].
    QTest::newRow("id as text") << R"({"ids": ["1"], "kc": "A"})" << 400 << "ids[0]";
}

void TestStaffHandler::batchRefusals()
{
    QFETCH(QString, request);
    QFETCH(int, status);
    QFETCH(QString, told);
    const QString before = snapshot();
    // $1 is replaced by the first candidate's real id before parsing.
    request.replace(QStringLiteral("$1"), QString::number(idOf("201806000001")));
    // Preview and apply must refuse alike, with the same status and message, and neither writes.
    for (const bool preview : {true, false}) {
        json r = json::parse(request.toStdString());
        if (preview)
            r["preview"] = true;
        const HttpResponse answer = post("batch", r);
        QCOMPARE(answer.status(), status);
        QVERIFY2(QString::fromStdString(body(answer)["error"].get<std::string>()).contains(told),
                 answer.body().c_str());
    }
    QCOMPARE(snapshot(), before);
}

void TestStaffHandler::auditFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("expected"); // the lines' actions, newest first
    // Four lines in all, newest first: the batch and the three results writes that auditFilters
    // sets up.
    QTest::newRow("everything") << R"({})"
                                << "staff-batch staff-results staff-results staff-results";
    // The second candidate has the admin's results line and the batch.
    QTest::newRow("one candidate") << R"({"KH": "201806000002"})"
                                   << "staff-batch staff-results";
    QTest::newRow("one account") << R"({"account": "王主任"})"
                                 << "staff-results";
    QTest::newRow("one kind") << R"({"action": "staff-batch"})"
                              << "staff-batch";
    // from and until are whole days, both inclusive: 06-12 holds the last two lines, and 06-11 and
    // before holds the first two.
    QTest::newRow("from a day") << R"({"from": "2018-06-12"})"
                                << "staff-batch staff-results";
    QTest::newRow("until a day") << R"({"until": "2018-06-11"})"
                                 << "staff-results staff-results";
    QTest::newRow("a day alone") << R"({"from": "2018-06-11", "until": "2018-06-11"})"
                                 << "staff-results";
    QTest::newRow("candidate and kind") << R"({"KH": "201806000002", "action": "staff-results"})"
                                        << "staff-results";
    // limit keeps only the newest lines.
    QTest::newRow("the newest only") << R"({"limit": 2})"
                                     << "staff-batch staff-results";
    QTest::newRow("nobody") << R"({"account": "nobody"})"
                            << "";
}

void TestStaffHandler::auditFilters()
{
    QFETCH(QString, filter);
    QFETCH(QString, expected);
    // On three days: 06-10 by 张老师, 06-11 by 王主任, 06-12 by 张老师 (twice).
    QCOMPARE(post("results", {{"id", idOf("201806000001")}, {"kc", "A"}}).status(), 200);
    // init starts a fresh database for each data row, so these four writes are rebuilt every time.
    // Moving the clock between them spreads the lines over June 10, 11 and 12.
    MockClock::install(Now.addDays(1));
    QCOMPARE(call("POST", Prefix + "results", json({{"id", idOf("201806000002")}, {"kc", "B"}}).dump(), Admin,
                  AdminPassword)
                 .status(),
             200);
    MockClock::install(Now.addDays(2));
    QCOMPARE(post("results", {{"id", idOf("201806000003")}, {"kc", "C"}}).status(), 200);
    QCOMPARE(post("batch", {{"ids", {idOf("201806000002")}}, {"ceshihege", "合格"}}).status(), 200);

    const HttpResponse r = post("audit", json::parse(filter.toStdString()));
    QCOMPARE(r.status(), 200);
    const json answer = body(r);
    QStringList actions;
    for (const json& line : answer["lines"])
        actions << QString::fromStdString(line["action"].get<std::string>());
    QCOMPARE(actions.join(QLatin1Char(' ')), expected);
    // total counts every matching line, so it equals the lines returned only when no limit cuts
    // them.
    if (!filter.contains(QLatin1String("limit")))
        QCOMPARE(answer["total"], json(actions.size()));
    // The choices come from the whole audit, whatever the filter.
    QVERIFY(answer["accounts"].size() >= 2);
    // What the audit keeps, nothing more: no line carries a name or an identity number.
    const std::string text = r.body();
    QVERIFY(text.find("李雷") == std::string::npos);
    QVERIFY(text.find("360426199101010071") == std::string::npos);
}

void TestStaffHandler::accountsOnlyForAnAdministrator()
{
    // The four account-management routes. Each must refuse Staff with the administrator message
    // and the candidate with 403.
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"GET", "accounts"},
        {"POST", "accounts/add"},
        {"POST", "accounts/disable"},
        {"POST", "accounts/password"},
    };
    // One body carrying every member those routes read, so a route that let Staff through would
    // have enough to act on.
    const std::string request =
        json({{"name", Staff2}, {"password", "a new password 1"}, {"disabled", true}}).dump();
    for (const auto& [method, operation] : routes) {
        // GET sends no body.
        const std::string sent = method == "GET" ? "" : request;
        const HttpResponse r = call(method, Prefix + operation, sent, Staff, StaffPassword);
        QCOMPARE(r.status(), 403);
        QCOMPARE(json::parse(r.body())["error"], json("只有管理员账号才能管理教职员账号"));
        QCOMPARE(call(method, Prefix + operation, sent, Candidate, CandidatePassword).status(), 403);
    }
    // The sign-in tells the console which it is.
    QCOMPARE(body(call("GET", Prefix + "account"))["role"], json("staff"));
    QCOMPARE(body(call("GET", Prefix + "account", {}, Admin, AdminPassword))["role"], json("admin"));
    // Nothing was added.
    QCOMPARE(call("GET", Prefix + "account", {}, Staff2, "a new password 1").status(), 401);
}

void TestStaffHandler::accountsManagedByAnAdministrator()
{
    // Every call made through this helper signs in as Admin.
    const auto admin = [this](const std::string& operation, const json& request) {
        return call("POST", Prefix + operation, request.dump(), Admin, AdminPassword);
    };
    // Added: it signs in; the list never holds a hash.
    HttpResponse r = admin("accounts/add", {{"name", Staff2}, {"password", Staff2Password}});
    QCOMPARE(r.status(), 200);
    // The answer must not contain the text argon2, so no hash appears in it.
    QVERIFY(r.body().find("argon2") == std::string::npos);
    QCOMPARE(call("GET", Prefix + "account", {}, Staff2, Staff2Password).status(), 200);
    // Adding the same name again answers 409.
    QCOMPARE(admin("accounts/add", {{"name", Staff2}, {"password", Staff2Password}}).status(), 409);
    // The first two names are refused with 422, the second for its colon; the candidate's existing
    // name answers 409.
    QCOMPARE(admin("accounts/add", {{"name", "short"}, {"password", "123456789"}}).status(), 422);
    QCOMPARE(admin("accounts/add", {{"name", "a:b"}, {"password", Staff2Password}}).status(), 422);
    QCOMPARE(admin("accounts/add", {{"name", Candidate}, {"password", Staff2Password}}).status(), 409);

    // Disabled: refused like a wrong password until enabled again.
    QCOMPARE(admin("accounts/disable", {{"name", Staff2}, {"disabled", true}}).status(), 200);
    QCOMPARE(call("GET", Prefix + "account", {}, Staff2, Staff2Password).status(), 401);
    QCOMPARE(admin("accounts/disable", {{"name", Staff2}, {"disabled", false}}).status(), 200);
    QCOMPARE(call("GET", Prefix + "account", {}, Staff2, Staff2Password).status(), 200);

    // A new password: the old one stops at once.
    QCOMPARE(admin("accounts/password", {{"name", Staff2}, {"password", "yet another password"}}).status(),
             200);
    QCOMPARE(call("GET", Prefix + "account", {}, Staff2, Staff2Password).status(), 401);
    QCOMPARE(call("GET", Prefix + "account", {}, Staff2, "yet another password").status(), 200);

    // Never one's own account disabled, never the candidate computers' account touched.
    r = admin("accounts/disable", {{"name", Admin}, {"disabled", true}});
    // An administrator cannot disable its own account, and the error says so.
    QCOMPARE(r.status(), 422);
    QVERIFY(QString::fromStdString(body(r)["error"].get<std::string>()).contains(QStringLiteral("自己")));
    // The candidate computers' account is not managed here (422), and afterwards it still signs in
    // only to be refused staff routes.
    QCOMPARE(admin("accounts/password", {{"name", Candidate}, {"password", "a candidate password"}}).status(),
             422);
    QCOMPARE(admin("accounts/disable", {{"name", "nobody"}, {"disabled", true}}).status(), 404);
    QCOMPARE(call("GET", Prefix + "account", {}, Candidate, CandidatePassword).status(), 403);

    // The list as the console shows it, and every change in the audit without a password.
    const json answer = body(call("GET", Prefix + "accounts", {}, Admin, AdminPassword));
    const json list = answer["accounts"];
    // Three accounts, Staff, Admin and Staff2; the candidate account is not listed.
    QCOMPARE(list.size(), std::size_t(3));
    for (const json& a : list) {
        QVERIFY(!a.contains("passwordHash"));
        // admin is true for Admin only.
        QCOMPARE(a["admin"], json(a["name"] == json(Admin)));
    }
    QStringList actions;
    for (const AuditEntry& e : audit()) {
        if (e.action.starts_with("account-")) {
            actions << QString::fromStdString(e.action);
            QCOMPARE(e.account, Admin);
            QVERIFY(e.changes.find("password") == std::string::npos);
        }
    }
    // Exactly four account lines, all by Admin and in order; the refused requests added none.
    QCOMPARE(actions, QStringList({"account-add-staff", "account-disable", "account-enable",
                                   "account-reset-password"}));
}

void TestStaffHandler::revisionFollowsEveryWrite()
{
    // The revision as a string, read through the staff route.
    const auto revision = [this] {
        return body(call("GET", Prefix + "revision"))["revision"].get<std::string>();
    };
    const std::string first = revision();
    // Two reads with no write between them give the same revision.
    QCOMPARE(revision(), first);
    // Through this server.
    QCOMPARE(post("results", {{"id", idOf("201806000002")}, {"kc", "第3考场"}}).status(), 200);
    const std::string second = revision();
    QVERIFY(second != first);
    QCOMPARE(revision(), second);
    // Through another connection: another server of the database, a command.
    openStore()->write([&](CandidateWriter& w) {
        // A write through a second connection, outside the handler; the revision the handler
        // reports must still change.
        w.setResults(idOf("201806000003"), std::nullopt, "第4考场", std::nullopt);
    });
    QVERIFY(revision() != second);
    // A registration at a school computer.
    const std::string third = revision();
    const json log = {{"maxErrors", 0},
                      {"changes", json::array({{{"kind", "insert"}, {"values", {{"KH", "201806000030"}}}}})}};
    QCOMPARE(call("POST", Apply, log.dump(), Candidate, CandidatePassword).status(), 200);
    // An insert through the provider's Apply changes the revision as well.
    QVERIFY(revision() != third);
}

void TestStaffHandler::listSaysWhereEachCameFrom()
{
    const std::int64_t web = idOf("201806000002");
    openStore()->write([&](CandidateWriter& w) {
        // Reads the row's access record, marks it as coming from the web and stores it back.
        CandidateAccess access = w.access(web);
        access.origin = CandidateAccess::Origin::Web;
        w.setAccess(access);
    });
    std::map<std::string, std::string> origins;
    const HttpResponse r = post("list", json::object());
    QCOMPARE(r.status(), 200);
    const json answer = body(r);
    // Keyed by exam number, so the comparison ignores row order.
    for (const json& row : answer["rows"])
        origins[row["KH"].get<std::string>()] = row["origin"].get<std::string>();
    QCOMPARE(origins.size(), std::size_t(4));
    QCOMPARE(origins["201806000002"], std::string("web"));
    QCOMPARE(origins["201806000001"], std::string("computer"));
    QCOMPARE(origins["201806000004"], std::string("computer"));

    // The same in the console's row set.
    const wire::RowSet rows =
        wire::RowSet::decode(listAs(json::object(), "application/vnd.talentreg.rowset", {}).body());
    std::map<std::string, std::string> packed;
    for (std::size_t n = 0; n < rows.rowCount(); ++n)
        packed[std::string(rows.value(n, KH))] = std::string(rows.value(n, FieldCount));
    QCOMPARE(packed, origins);
}

QTEST_GUILESS_MAIN(TestStaffHandler)
#include "TestStaffHandler.moc"
