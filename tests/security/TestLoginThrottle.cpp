// The throttle of wrong accounts: the counting itself against a mock clock and the handler
// that consults it with each request's address, without sockets; then once the real server,
// with two source addresses on loopback.
#include "base/core/Exception.h"
#include "platform/dataset/TSQLConnection.h"
#include "server/AccountListener.h"
#include "server/provider/CandidateProvider.h"
#include "server/security/Account.h"
#include "server/security/LoginThrottle.h"
#include "server/store/SqliteCandidateStore.h"
#include "tests/util/DirectExchange.h"
#include "tests/util/MockClock.h"
#include "tests/util/TestServer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QDateTime Start(QDate(2018, 6, 10), QTime(9, 0));
const std::string User = "throttle";
const std::string Password = "correct horse";
const std::string Rows = ProviderController::pathPrefix() + "rows";

// Small numbers keep the scripts readable: 3 failures within 60 s block for 120 s.
LoginThrottle::Policy scriptPolicy()
{
    LoginThrottle::Policy policy;
    policy.maxFailures = 3;
    policy.windowMs = 60000;
    policy.blockMs = 120000;
    return policy;
}

std::string alias(const QString& name)
{
    if (name == QLatin1String("a"))
        return "10.0.0.1";
    if (name == QLatin1String("b"))
        return "10.0.0.2";
    return name.toStdString();
}

// "a/zhang": the address a, the user name zhang; "a" alone: no name.
std::pair<std::string, std::string> addressAndUser(const QString& step)
{
    const qsizetype slash = step.indexOf(QLatin1Char('/'));
    if (slash < 0 || step.contains(QLatin1Char(':')))
        return {alias(step), {}};
    return {alias(step.left(slash)), step.mid(slash + 1).toStdString()};
}

std::string basic(const std::string& user, const std::string& password)
{
    // Builds a Basic Authorization value: "user:password" in Base64 after the scheme word.
    return "Basic " + QByteArray::fromStdString(user + ":" + password).toBase64().toStdString();
}

// One request to the real server from the given source address; the answer's head.
QByteArray requestFrom(const QString& source, const TestServer& server, const QString& password)
{
    QTcpSocket socket;
    // Binding before connecting makes the server see this loopback address as the peer, which is
    // how one test plays two computers. A failure returns a marker text in place of a head, so the
    // caller's startsWith check fails and prints it.
    if (!socket.bind(QHostAddress(source)))
        return "bind failed";
    socket.connectToHost(server.host(), server.port());
    if (!socket.waitForConnected(5000))
        return "connect failed";
    socket.write("GET " + QByteArray::fromStdString(Rows) +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: " +
                 QByteArray::fromStdString(basic(server.user().toStdString(), password.toStdString())) +
                 "\r\n\r\n");
    QByteArray answer;
    // Reads until the server closes the connection (the request asks for close) or 10 s pass with
    // nothing new. The bytesAvailable test drains data already buffered when waitForReadyRead
    // returns false.
    while (socket.waitForReadyRead(10000) || socket.bytesAvailable())
        answer += socket.readAll();
    return answer.left(answer.indexOf("\r\n\r\n"));
}
} // namespace

class TestLoginThrottle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void script_data();
    void script();
    void keys_data();
    void keys();
    void tableStaysBounded();
    void handlerRefusesBlockedAddress();
    void forwardedFor_data();
    void forwardedFor();
    void serverSlowsDownOneAddress();

private:
    // Set by init before every test function, so each test's waits start from Start.
    MockClock* m_clock = nullptr;
    // Built once for all tests with User and the hash of Password; the handler tests authenticate
    // against it with basic(User, ...).
    std::unique_ptr<Account> m_account;
};

void TestLoginThrottle::initTestCase()
{
    m_account = std::make_unique<Account>(User, Account::hashPassword(Password));
}

void TestLoginThrottle::init()
{
    m_clock = MockClock::install(Start);
}

// Steps separated by ';': "fail ADDR [xN]", "success ADDR", "wait SECONDS",
// "blocked ADDR SECONDS" (expected wait), "open ADDR" (may try now), "spacing USER SECONDS" (a
// name's spacing), "begin ADDR" (a check may start), "refused ADDR" (it may not), "end ADDR fail"
// or "end ADDR right". a and b are two addresses; ADDR/USER names the user too.
void TestLoginThrottle::script_data()
{
    QTest::addColumn<QString>("steps");
    QTest::newRow("below the limit") << "fail a x2; open a";
    QTest::newRow("limit blocks") << "fail a x2; open a; fail a; blocked a 120";
    QTest::newRow("other address unaffected") << "fail a x3; blocked a 120; open b; fail b x2; open b";
    // Three failures block for 120 s; after 50 s, 70 s remain; after 69 s more, 1 s remains.
    QTest::newRow("block counts down") << "fail a x3; wait 50; blocked a 70; wait 69; blocked a 1";
    QTest::newRow("block ends with a fresh allowance")
        << "fail a x3; wait 120; open a; fail a x2; open a; fail a; blocked a 120";
    // Failures land at 0 s, 30 s and 61 s. The first is then older than the 60 s window, so only
    // two count and a stays open; the fourth makes three and blocks.
    QTest::newRow("failures decay")
        << "fail a; wait 30; fail a; wait 31; fail a; open a; fail a; blocked a 120";
    // At exactly 60 s the two earlier failures no longer count, so the third failure is alone.
    QTest::newRow("failure exactly a window old is gone") << "fail a x2; wait 60; fail a; open a";
    QTest::newRow("success forgets failures") << "fail a x2; success a; fail a x2; open a";
    QTest::newRow("success does not lift a block") << "fail a x3; success a; blocked a 120";
    QTest::newRow("success elsewhere changes nothing") << "fail a x2; success b; fail a; blocked a 120";
    // The three failing addresses share the prefix 2001:db8::/64, so 2001:db8::9 is blocked.
    // 2001:db8:0:1::1 lies in another /64 and stays open.
    QTest::newRow("one IPv6 /64 counts as one")
        << "fail 2001:db8::1; fail 2001:db8::2; fail 2001:db8::ffff:1; blocked 2001:db8::9 120;"
           "open 2001:db8:0:1::1";
    QTest::newRow("IPv4 mapped into IPv6 is the IPv4 address") << "fail ::ffff:10.0.0.1 x3; blocked a 120";
    // Moving the clock back an hour still leaves 120 s, not 3720.
    QTest::newRow("clock set back does not stretch a block") << "fail a x3; wait -3600; blocked a 120";
    QTest::newRow("another account's success forgets nothing")
        << "fail a/zhang x2; success a/baoming; fail a/zhang; blocked a 120";
    // Trace: zhang 1 and li 1; zhang's success clears zhang only. Li then reaches 2, so a is open.
    // One more zhang failure gives 3 failures for a, which blocks it.
    QTest::newRow("the own success forgets the own failures only")
        << "fail a/zhang; fail a/li; success a/zhang; fail a/li; open a; fail a/zhang; blocked a 120";
    // One failure plus two checks under way reach the limit of 3, so a third begin is refused.
    // Ending one check as right frees its place.
    QTest::newRow("checks under way count")
        << "fail a/zhang; begin a; begin a; refused a; end a right; begin a";
    // Two checks end as failures, and a third one begun and failed makes three, so a is blocked
    // and new checks are refused.
    QTest::newRow("a check ends as a failure")
        << "begin a; begin a; end a fail; end a fail; begin a; end a fail; "
           "blocked a 120; refused a";
    QTest::newRow("a name spaced from many addresses")
        << "fail a/zhang; fail b/zhang; spacing zhang 0; fail 10.0.0.3/zhang; spacing zhang 1;"
           "fail 10.0.0.4/zhang; spacing zhang 2; fail 10.0.0.5/zhang x4; spacing zhang 8; open a; open b";
    // The four failures pass out of the 60 s window together, so the name's spacing drops back to
    // 0.
    QTest::newRow("a name's spacing fades with its failures")
        << "fail a/zhang; fail b/zhang; fail 10.0.0.3/zhang x2; spacing zhang 2; wait 60; spacing zhang 0";
    QTest::newRow("names apart") << "fail a/zhang x2; fail b/zhang; spacing zhang 1; spacing li 0";
    QTest::newRow("a success leaves the name's spacing")
        << "fail a/zhang; fail b/zhang; fail 10.0.0.3/zhang; success 10.0.0.4/zhang; spacing zhang 1";
}

void TestLoginThrottle::script()
{
    QFETCH(QString, steps);
    LoginThrottle throttle(scriptPolicy());
    for (const QString& raw : steps.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // simplified() trims and collapses whitespace, so a step written after "; " splits into
        // clean tokens.
        const QStringList t = raw.simplified().split(QLatin1Char(' '));
        const QString& op = t[0];
        // For steps such as "wait" or "spacing", the second token also runs through
        // addressAndUser, but the result is not used.
        const auto [address, user] =
            t.size() > 1 ? addressAndUser(t[1]) : std::pair<std::string, std::string>();
        if (op == QLatin1String("fail")) {
            // "x3" gives mid(1) = "3", so three failures are recorded; without a count, one is
            // recorded.
            const int times = t.size() > 2 ? t[2].mid(1).toInt() : 1;
            for (int i = 0; i < times; ++i)
                throttle.recordFailure(address, user);
        } else if (op == QLatin1String("success")) {
            throttle.recordSuccess(address, user);
        } else if (op == QLatin1String("begin")) {
            // As used here, begin returns 0 when a check may start and a positive value when it
            // may not.
            QVERIFY2(throttle.begin(address) == 0, qPrintable(raw));
        } else if (op == QLatin1String("refused")) {
            QVERIFY2(throttle.begin(address) > 0, qPrintable(raw));
        } else if (op == QLatin1String("end")) {
            // The third token chooses the outcome: "fail" records a failure, and anything else
            // counts as a right check.
            throttle.end(address, user, t[2] == QLatin1String("fail"));
        } else if (op == QLatin1String("spacing")) {
            // spacingMs is keyed by the bare name token, not by an address.
            QVERIFY2(throttle.spacingMs(t[1].toStdString()) == t[2].toLongLong() * 1000, qPrintable(raw));
        } else if (op == QLatin1String("wait")) {
            m_clock->advanceMSecs(t[1].toLongLong() * 1000);
        } else if (op == QLatin1String("blocked")) {
            QVERIFY2(throttle.blockedForMs(address) == t[2].toLongLong() * 1000, qPrintable(raw));
        } else if (op == QLatin1String("open")) {
            QVERIFY2(throttle.blockedForMs(address) == 0, qPrintable(raw));
        } else {
            // An unrecognised step fails the row, so a typo in a script cannot pass silently.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + raw));
        }
    }
}

void TestLoginThrottle::keys_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("key");
    // Expected keys: IPv4 stays as written, an IPv4-mapped IPv6 address becomes its IPv4 form,
    // IPv6 is cut to its /64 prefix, and an empty string stays empty.
    QTest::newRow("IPv4") << "192.0.2.7"
                          << "192.0.2.7";
    QTest::newRow("mapped IPv4") << "::ffff:192.0.2.7"
                                 << "192.0.2.7";
    QTest::newRow("IPv6 by /64") << "2001:db8:1:2:3:4:5:6"
                                 << "2001:db8:1:2::/64";
    QTest::newRow("IPv6 loopback") << "::1"
                                   << "::/64";
    QTest::newRow("not an address stays itself") << ""
                                                 << "";
}

void TestLoginThrottle::keys()
{
    QFETCH(QString, address);
    QFETCH(QString, key);
    QCOMPARE(QString::fromStdString(LoginThrottle::keyOf(address.toStdString())), key);
}

void TestLoginThrottle::tableStaysBounded()
{
    LoginThrottle throttle(scriptPolicy());
    const auto address = [](int batch, int i) {
        // The batch goes in the second octet and i in the last two. For example, i = 300 gives
        // 10.batch.1.44; 30000 addresses fit within 256 × 256.
        return "10." + std::to_string(batch) + "." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    };
    // Two batches of addresses that fail once and are long forgotten when the third comes.
    for (int batch = 0; batch < 3; ++batch) {
        for (int i = 0; i < 30000; ++i)
            throttle.recordFailure(address(batch, i));
        // Moving the clock windowMs + 1 after batches 0 and 1 puts their single failures outside
        // the window. The 90000 addresses recorded can then stay under 65536 tracked only if
        // expired entries are dropped.
        if (batch < 2)
            m_clock->advanceMSecs(scriptPolicy().windowMs + 1);
    }
    QVERIFY(throttle.trackedCount() <= 65536);
    // What is still live keeps counting.
    throttle.recordFailure(address(2, 0));
    throttle.recordFailure(address(2, 0));
    QCOMPARE(throttle.blockedForMs(address(2, 0)), scriptPolicy().blockMs);

    // A flood of live addresses: the table stops growing.
    for (int i = 0; i < 65536 + 100; ++i)
        throttle.recordFailure((i < 65536 ? "172.16." : "172.17.") + std::to_string(i / 256 % 256) + "." +
                               std::to_string(i % 256));
    QVERIFY(throttle.trackedCount() <= 65536);

    // And of long user names, each a few failures: counted by their first bytes, the names
    // stop growing too, and a name still under attack keeps its spacing.
    const std::string padding(4000, 'n');
    for (int i = 0; i < 65536 + 100; ++i)
        throttle.recordFailure("192.0.2.1", std::to_string(i) + padding);
    QVERIFY(throttle.trackedNameCount() <= 65536);
    // Four failures from four different addresses, each under its own limit, still give the name a
    // positive spacing after the name flood.
    for (int i = 0; i < 4; ++i)
        throttle.recordFailure("192.0.2." + std::to_string(2 + i), "zhang");
    QVERIFY(throttle.spacingMs("zhang") > 0);
}

void TestLoginThrottle::handlerRefusesBlockedAddress()
{
    QTemporaryDir dir;
    SqliteCandidateStore store(dir.filePath(QStringLiteral("t.sqlite")));
    CandidateProvider provider(store, ProviderRules());
    AccountListener listener(store, provider, *m_account, 4096, 4096);
    RequestHandler& handler = listener.handler();
    LoginThrottle throttle(scriptPolicy());
    listener.setThrottle(&throttle);

    const auto get = [&](const std::string& peer, const std::string& password) {
        HttpRequest r;
        r.method = "GET";
        r.path = Rows;
        r.peer = peer;
        r.headers.emplace("Authorization", basic(User, password));
        return r;
    };
    for (int i = 0; i < 3; ++i)
        QCOMPARE(DirectExchange::serve(handler, get("192.0.2.1", "guess")).status(), 401);

    // Now even the right account from there is refused, before it is looked at, and with the wait.
    const HttpResponse refused = DirectExchange::serve(handler, get("192.0.2.1", Password));
    QCOMPARE(refused.status(), 429);
    QCOMPARE(refused.header("Retry-After"), std::string("120"));
    QVERIFY(QString::fromStdString(refused.body()).contains(QStringLiteral("次数过多")));
    HttpRequest head = get("192.0.2.1", Password);
    // screen answers the blocked address with a 429 before the request is served, and it does so
    // again on a second call. For another address it returns nothing.
    QVERIFY(DirectExchange::screen(handler, head));
    QCOMPARE(DirectExchange::screen(handler, head)->status(), 429);

    // Another computer is served as before.
    QCOMPARE(DirectExchange::serve(handler, get("192.0.2.2", Password)).status(), 200);
    QVERIFY(!DirectExchange::screen(handler, get("192.0.2.2", Password)));

    // Advancing exactly blockMs ends the block, matching the "block ends with a fresh allowance"
    // script row.
    m_clock->advanceMSecs(scriptPolicy().blockMs);
    QCOMPARE(DirectExchange::serve(handler, get("192.0.2.1", Password)).status(), 200);
}

void TestLoginThrottle::forwardedFor_data()
{
    QTest::addColumn<bool>("keyOnForwardedFor");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("forwarded");
    QTest::addColumn<QString>("countedAs");
    QTest::newRow("off: the proxy's address") << false << "127.0.0.1"
                                              << "203.0.113.5"
                                              << "127.0.0.1";
    // With the option on and a loopback peer, the address in X-Forwarded-For is counted. When the
    // header holds several entries, only the last is counted.
    QTest::newRow("on: the address the proxy saw") << true << "127.0.0.1"
                                                   << "203.0.113.5"
                                                   << "203.0.113.5";
    QTest::newRow("on: only the proxy's own entry counts") << true << "127.0.0.1"
                                                           << "198.51.100.1, 203.0.113.5"
                                                           << "203.0.113.5";
    // A non-loopback peer is counted as itself, whatever its header says.
    QTest::newRow("on: a remote peer cannot name another") << true << "192.0.2.9"
                                                           << "203.0.113.5"
                                                           << "192.0.2.9";
    QTest::newRow("on: no header") << true << "127.0.0.1" << QString() << "127.0.0.1";
    // A header value that is not an address falls back to the peer.
    QTest::newRow("on: garbage") << true << "127.0.0.1"
                                 << "unknown"
                                 << "127.0.0.1";
}

void TestLoginThrottle::forwardedFor()
{
    QFETCH(bool, keyOnForwardedFor);
    QFETCH(QString, peer);
    QFETCH(QString, forwarded);
    QFETCH(QString, countedAs);

    QTemporaryDir dir;
    SqliteCandidateStore store(dir.filePath(QStringLiteral("t.sqlite")));
    CandidateProvider provider(store, ProviderRules());
    AccountListener listener(store, provider, *m_account, 4096, 4096);
    RequestHandler& handler = listener.handler();
    LoginThrottle throttle(scriptPolicy());
    listener.setThrottle(&throttle, keyOnForwardedFor);

    HttpRequest r;
    r.method = "GET";
    r.path = Rows;
    r.peer = peer.toStdString();
    r.headers.emplace("Authorization", basic(User, "guess"));
    if (!forwarded.isNull())
        r.headers.emplace("X-Forwarded-For", forwarded.toStdString());
    QCOMPARE(DirectExchange::serve(handler, r).status(), 401);
    // The single 401 creates exactly one tracked entry. Two more failures on countedAs then make
    // three, which blocks only if that first failure was stored under countedAs.
    QCOMPARE(throttle.trackedCount(), std::size_t(1));
    throttle.recordFailure(countedAs.toStdString());
    throttle.recordFailure(countedAs.toStdString());
    QVERIFY(throttle.blockedForMs(countedAs.toStdString()) > 0);
}

void TestLoginThrottle::serverSlowsDownOneAddress()
{
    // Settings for the real server: 3 failures, and a 600 s block.
    TestServer server({{QStringLiteral("throttle/failures"), QStringLiteral("3")},
                       {QStringLiteral("throttle/blockSeconds"), QStringLiteral("600")}});
    QVERIFY(server.start());
    const QString first = QStringLiteral("127.0.0.1");
    const QString second = QStringLiteral("127.0.0.2");
    for (int i = 0; i < 3; ++i) {
        const QByteArray answer = requestFrom(first, server, QStringLiteral("guess"));
        QVERIFY2(answer.startsWith("HTTP/1.1 401"), answer.constData());
    }
    QByteArray answer = requestFrom(first, server, server.password());
    QVERIFY2(answer.startsWith("HTTP/1.1 429"), answer.constData());
    const qsizetype at = answer.indexOf("Retry-After: ");
    QVERIFY(at > 0);
    // 13 is the length of "Retry-After: ". The value must lie above 590 and at most 600, because
    // real time passes between the block and the answer.
    const int wait = answer.mid(at + 13, answer.indexOf("\r\n", at) - at - 13).toInt();
    QVERIFY2(wait > 590 && wait <= 600, answer.constData());

    answer = requestFrom(second, server, server.password());
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());

    // The client says why, without the password.
    TSQLConnection connection;
    connection.DriverName = QStringLiteral("DataSnap");
    connection.Params = {{QStringLiteral("HostName"), server.host()},
                         {QStringLiteral("port"), QString::number(server.port())},
                         {QStringLiteral("User_Name"), server.user()},
                         {QStringLiteral("Password"), server.password()},
                         {QStringLiteral("UseTls"), QStringLiteral("false")}};
    QString error;
    try {
        // If Open does not throw ConnectionError, error stays empty and the check below fails.
        connection.Open();
    } catch (const ConnectionError& e) {
        error = e.message();
    }
    QVERIFY2(error.contains(QStringLiteral("次数过多")), qPrintable(error));
    // The client's error message must not repeat the password it sent.
    QVERIFY(!error.contains(server.password()));
}

QTEST_GUILESS_MAIN(TestLoginThrottle)
#include "TestLoginThrottle.moc"
