/*
 * Tests the SNTP client TIdSNTP against a local SntpResponder that answers each request with
 * scripted datagrams, and optionally against a real chronyd. A MockClock supplies the local time
 * written into requests, and a FakeClockSetter records each attempt to set the clock and can
 * refuse it, so no test touches the machine's clock. step() turns each Reply kind into a Step: it
 * builds a correct answer around ServerTime and then alters one field, and the data-driven tests
 * check whether SyncTime and DateTime accept the result. Config is created once in a temporary
 * directory by initTestCase, and cleanup removes the mock clock and resets the setter after each
 * test.
 */
#include "app/RegistrationGate.h"
#include "base/core/Exception.h"
#include "data/AdmissionCalendar.h"
#include "platform/core/Config.h"
#include "platform/sntp/TIdSNTP.h"
#include "tests/util/ChronydServer.h"
#include "tests/util/FakeClockSetter.h"
#include "tests/util/MockClock.h"
#include "tests/util/SntpResponder.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
using Step = SntpResponder::Step;
using Datagram = SntpResponder::Datagram;

// The time every valid scripted answer carries. Its 250 ms fraction lets the comparisons catch a
// fraction that is dropped or mis-scaled.
const QDateTime ServerTime(QDate(2018, 6, 18), QTime(0, 5, 0, 250), Qt::UTC);

// One enumerator per scripted server behaviour. The enumerators before Short are expected to be
// accepted or rejected as soon as they arrive; the later ones are expected to be ignored, or to
// come before a valid answer.
enum class Reply
{
    Valid,
    LongerThan48,
    Leap1,
    Stratum1,
    Stratum15,
    Short,
    Leap3,
    Stratum0,
    Stratum16,
    ZeroTransmit,
    WrongMode,
    WrongOriginate,
    FromOtherPort,
    None,
    ForgedThenValid,
    WrongOriginateThenValid,
};

// Builds a correct answer to the request carrying ServerTime, then lets the caller alter its
// bytes. The false flag is the one the rows not named "from another port" use.
Datagram modified(const QByteArray& request, const std::function<void(QByteArray&)>& change)
{
    QByteArray a = SntpResponder::answer(request, SntpResponder::ntpTimestamp(ServerTime));
    change(a);
    return {a, false};
}

// Replaces only the top two bits of the first octet, where the NTP leap indicator sits, and keeps
// the version and mode bits. For example, leap 3 sets both top bits.
void setLeap(QByteArray& a, int leap)
{
    a[0] = char((uchar(a[0]) & 0x3F) | (leap << 6));
}

// Returns a responder step that maps each incoming request to the datagrams sent back, in order.
// The valid and forged answers are rebuilt for every request, so each one echoes that request.
Step step(Reply kind)
{
    return [kind](const QByteArray& r) -> QList<Datagram> {
        // The no-op change leaves the plain answer, which several cases reuse.
        const Datagram valid = modified(r, [](QByteArray&) {});
        // A forger's packet: far in the future, as if registration had closed long ago.
        const QByteArray forged = SntpResponder::answer(
            r, SntpResponder::ntpTimestamp(QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC)));
        // The cases below change octet 1 (stratum), octet 0 (leap and mode), or the originate
        // (24–31) or transmit (40–47) timestamp of the standard 48-octet layout.
        switch (kind) {
        case Reply::Valid:
            return {valid};
        case Reply::LongerThan48:
            return {modified(r, [](QByteArray& a) { a.append(20, '\x01'); })};
        case Reply::Leap1:
            return {modified(r, [](QByteArray& a) { setLeap(a, 1); })};
        case Reply::Stratum1:
            return {modified(r, [](QByteArray& a) { a[1] = char(1); })};
        case Reply::Stratum15:
            return {modified(r, [](QByteArray& a) { a[1] = char(15); })};
        case Reply::Short:
            return {modified(r, [](QByteArray& a) { a.chop(1); })};
        case Reply::Leap3:
            return {modified(r, [](QByteArray& a) { setLeap(a, 3); })};
        case Reply::Stratum0:
            return {modified(r, [](QByteArray& a) { a[1] = char(0); })};
        case Reply::Stratum16:
            return {modified(r, [](QByteArray& a) { a[1] = char(16); })};
        case Reply::ZeroTransmit:
            // Zeroes the whole 8-octet transmit timestamp, seconds and fraction alike.
            return {modified(r, [](QByteArray& a) { a.replace(40, 8, QByteArray(8, '\0')); })};
        case Reply::WrongMode:
            // Mode 3 is a client's request reflected back.
            return {modified(r, [](QByteArray& a) { a[0] = char((uchar(a[0]) & 0xF8) | 3); })};
        case Reply::WrongOriginate:
            // Flipping the lowest bit of the originate's last octet is enough to make it differ
            // from the request's transmit timestamp.
            return {modified(r, [](QByteArray& a) { a[31] = char(a[31] ^ 0x01); })};
        case Reply::FromOtherPort:
            // The same bytes as the valid answer, flagged to come from another port, as the row
            // name says.
            return {{valid.data, true}};
        case Reply::None:
            return {};
        case Reply::ForgedThenValid:
            return {{forged, true}, valid};
        // The forged answer with its originate overwritten by a fixed pattern, so it cannot match
        // the request, is sent ahead of the valid one.
        case Reply::WrongOriginateThenValid: {
            QByteArray stale = forged;
            stale.replace(24, 8, QByteArray(8, '\x55'));
            return {{stale, false}, valid};
        }
        }
        // Reached only by a value outside the listed enumerators; no datagram is sent then.
        return {};
    };
}

// Reads the 32-bit big-endian seconds half of the timestamp that starts at offset.
quint32 secondsField(const QByteArray& packet, int offset)
{
    return qFromBigEndian<quint32>(packet.constData() + offset);
}
} // namespace

// Needed so Reply can be used as a QTest column type and with QFETCH.
Q_DECLARE_METATYPE(Reply)

class TestSntp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void requestCarriesLocalClock_data();
    void requestCarriesLocalClock();
    void replies_data();
    void replies();
    void eras_data();
    void eras();
    void clockSetOnlyWhenAllowed_data();
    void clockSetOnlyWhenAllowed();
    void exchangeErrorsRaise_data();
    void exchangeErrorsRaise();
    void trustedTimeUsesSecondExchange();
    void againstChronyd();

private:
    // A client for the responder; never with the computer's clock behind it.
    std::unique_ptr<TIdSNTP> client(const SntpResponder& responder, int timeoutMs = 5000)
    {
        // Each call makes a fresh client, so no state carries over from one test row to the next.
        auto sntp = std::make_unique<TIdSNTP>();
        sntp->setClockSetter(&m_setter);
        sntp->setClockSettingEnabled(true);
        sntp->setHost(QStringLiteral("127.0.0.1"));
        sntp->setPort(responder.port());
        sntp->setReceiveTimeout(timeoutMs);
        return sntp;
    }

    // Holds the settings file, so the test never writes to the user's real configuration.
    QTemporaryDir m_dir;
    FakeClockSetter m_setter;
};

void TestSntp::initTestCase()
{
    // Config is a process-wide instance. It must exist before any TIdSNTP is constructed, because
    // the constructor reads its settings.
    QVERIFY(m_dir.isValid());
    Config::createInstance(m_dir.filePath(QStringLiteral("talentreg.ini")));
    // Clock setting is off by default here; client() turns it back on for each responder client.
    Config::instance()->set(Config::TimeServerSetClock, false);

    // Settings reach a new client; the timeout stays short because the windows wait on it.
    Config::instance()->set(Config::TimeServerHost, QStringLiteral("time.example.org"));
    // 600000 ms is more than the client allows, so the constructor caps it at MaxReceiveTimeoutMs.
    Config::instance()->set(Config::TimeServerTimeoutMs, 600000);
    TIdSNTP fromSettings;
    QCOMPARE(fromSettings.Host(), QStringLiteral("time.example.org"));
    QCOMPARE(fromSettings.Port(), quint16(123));
    QCOMPARE(fromSettings.receiveTimeout(), TIdSNTP::MaxReceiveTimeoutMs);
    QVERIFY(!fromSettings.clockSettingEnabled());
    // A timeout of zero means "not set" and falls back to DefaultReceiveTimeoutMs. This is also
    // the timeout exchangeErrorsRaise's client starts with.
    Config::instance()->set(Config::TimeServerTimeoutMs, 0);
    QCOMPARE(TIdSNTP().receiveTimeout(), TIdSNTP::DefaultReceiveTimeoutMs);
}

void TestSntp::cleanup()
{
    // Removes the MockClock so the next test installs its own. Resetting the setter clears its
    // recorded calls and its allowed flag.
    Clock::setInstance(nullptr);
    m_setter = FakeClockSetter();
}

void TestSntp::requestCarriesLocalClock_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<quint32>("seconds");
    // 3738198896 is the NTP seconds count (from 1900) for this instant, truncated to the whole
    // second.
    QTest::newRow("2018") << QDateTime(QDate(2018, 6, 17), QTime(4, 34, 56, 789), Qt::UTC) << 3738198896u;
    // After 2036 the seconds field wraps into era 1.
    QTest::newRow("2040") << QDateTime(QDate(2040, 1, 1), QTime(0, 0, 0, 789), Qt::UTC) << 123010304u;
}

// Each DateTime call is one exchange, so two calls leave two requests to inspect.
void TestSntp::requestCarriesLocalClock()
{
    QFETCH(QDateTime, now);
    QFETCH(quint32, seconds);
    MockClock::install(now);
    SntpResponder responder(SntpResponder::always(step(Reply::Valid)));
    QVERIFY(responder.port() != 0);
    auto sntp = client(responder);
    QVERIFY(sntp->DateTime().isValid());
    QVERIFY(sntp->DateTime().isValid());

    const QList<QByteArray> requests = responder.requests();
    QCOMPARE(requests.size(), 2);
    for (const QByteArray& request : requests) {
        QCOMPARE(request.size(), 48);
        // The first octet of a client request: mode 3 in the low bits, as the WrongMode case
        // shows. The checks after it require every other header field before the transmit
        // timestamp to be zero.
        QCOMPARE(uchar(request[0]), uchar(0x1B));
        QCOMPARE(request.mid(1, 39), QByteArray(39, '\0'));
        QCOMPARE(secondsField(request, 40), seconds);
        // The fraction stays within the clock's millisecond.
        const quint32 fraction = qFromBigEndian<quint32>(request.constData() + 44);
        // With 789 ms on the mock clock, the fraction must lie between 789·2^32/1000 ≈ 3388729196
        // and 790·2^32/1000 ≈ 3393024163.
        QVERIFY2(fraction >= (789ull << 32) / 1000 && fraction < (790ull << 32) / 1000,
                 QByteArray::number(fraction));
    }
    // The sub-millisecond bits differ, so a forger cannot foresee the originate to echo.
    QVERIFY(requests[0].mid(40) != requests[1].mid(40));
}

void TestSntp::replies_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("valid");

    // Timeouts: an answer that decides comes at once; ignored datagrams leave the client waiting.
    QTest::newRow("valid") << Reply::Valid << 5000 << true;
    QTest::newRow("longer than 48 octets") << Reply::LongerThan48 << 5000 << true;
    QTest::newRow("leap indicator 1") << Reply::Leap1 << 5000 << true;
    QTest::newRow("stratum 1") << Reply::Stratum1 << 5000 << true;
    QTest::newRow("stratum 15") << Reply::Stratum15 << 5000 << true;
    QTest::newRow("leap indicator 3") << Reply::Leap3 << 5000 << false;
    QTest::newRow("stratum 0") << Reply::Stratum0 << 5000 << false;
    QTest::newRow("stratum 16") << Reply::Stratum16 << 5000 << false;
    QTest::newRow("zero transmit timestamp") << Reply::ZeroTransmit << 5000 << false;
    QTest::newRow("47 octets") << Reply::Short << 800 << false;
    QTest::newRow("wrong mode") << Reply::WrongMode << 800 << false;
    QTest::newRow("wrong originate") << Reply::WrongOriginate << 800 << false;
    QTest::newRow("from another port") << Reply::FromOtherPort << 800 << false;
    QTest::newRow("no reply") << Reply::None << 800 << false;
    // A forged datagram first must neither decide nor cut short the wait for the real one.
    QTest::newRow("forged from another port, then valid") << Reply::ForgedThenValid << 5000 << true;
    QTest::newRow("wrong originate, then valid") << Reply::WrongOriginateThenValid << 5000 << true;
}

// Every row makes two exchanges, one for SyncTime and one for DateTime. A failed SyncTime must
// therefore not stop DateTime from asking again.
void TestSntp::replies()
{
    QFETCH(Reply, reply);
    QFETCH(int, timeoutMs);
    QFETCH(bool, valid);

    MockClock::install(QDateTime(QDate(2018, 6, 17), QTime(12, 0), Qt::UTC));
    SntpResponder responder(SntpResponder::always(step(reply)));
    QVERIFY(responder.port() != 0);
    auto sntp = client(responder, timeoutMs);

    QCOMPARE(sntp->SyncTime(), valid);
    // A rejected answer must never reach the clock setter; an accepted one sets it exactly once,
    // to the server's time.
    QCOMPARE(m_setter.calls().size(), valid ? 1 : 0);
    if (valid)
        QCOMPARE(m_setter.calls().first(), ServerTime);

    const QDateTime t = sntp->DateTime();
    QCOMPARE(t.isValid(), valid);
    if (valid) {
        QCOMPARE(t, ServerTime);
        // The time is returned in local time, but it compares equal to ServerTime because
        // QDateTime compares instants.
        QCOMPARE(t.timeSpec(), Qt::LocalTime);
    }
    QCOMPARE(responder.requests().size(), 2);
}

// Transmit timestamps are given as seconds<<32 | fraction. Values with the top bit set map to the
// era before the 2036 wrap, and values with it clear map to the era after it.
void TestSntp::eras_data()
{
    QTest::addColumn<quint64>("transmit");
    QTest::addColumn<QDateTime>("expected");
    const auto ts = [](quint32 secs, quint32 fraction) { return (quint64(secs) << 32) | fraction; };
    const auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
    };
    QTest::newRow("registration deadline, China") << ts(3738240000u, 0) << utc(2018, 6, 17, 16, 0, 0);
    // 0x80000000 seconds is the earliest value still read as era 0. 0x7FFFFFFF in the last row is
    // the latest value read as era 1.
    QTest::newRow("era 0 first with top bit") << ts(0x80000000u, 0) << utc(1968, 1, 20, 3, 14, 8);
    // A fraction of 0x80000000 is half a second, hence 500 ms. The next row is exactly one second
    // later, across the wrap.
    QTest::newRow("era 0 last second") << ts(0xFFFFFFFFu, 0x80000000u) << utc(2036, 2, 7, 6, 28, 15, 500);
    QTest::newRow("era 1 first second") << ts(0, 0x80000000u) << utc(2036, 2, 7, 6, 28, 16, 500);
    // 0x40000000 is a quarter of a second, so 250 ms.
    QTest::newRow("era 1, 2040") << ts(123010304u, 0x40000000u) << utc(2040, 1, 1, 0, 0, 0, 250);
    QTest::newRow("era 1 last before top bit") << ts(0x7FFFFFFFu, 0) << utc(2104, 2, 26, 9, 42, 23);
}

void TestSntp::eras()
{
    QFETCH(quint64, transmit);
    QFETCH(QDateTime, expected);
    MockClock::install(QDateTime(QDate(2018, 6, 17), QTime(12, 0), Qt::UTC));
    SntpResponder responder(SntpResponder::always(
        [transmit](const QByteArray& r) { return QList<Datagram>{{SntpResponder::answer(r, transmit)}}; }));
    QVERIFY(responder.port() != 0);
    const QDateTime t = client(responder)->DateTime();
    QCOMPARE(t, expected);
    // Checks the UTC wall-clock time as well as the instant, so a wrong time spec cannot pass
    // unnoticed.
    QCOMPARE(t.toUTC().time(), expected.time());
}

void TestSntp::clockSetOnlyWhenAllowed_data()
{
    QTest::addColumn<bool>("settingEnabled");
    QTest::addColumn<bool>("systemAllows");
    QTest::addColumn<bool>("synced");
    QTest::addColumn<int>("setterCalls");
    QTest::newRow("enabled, privileged") << true << true << true << 1;
    // The setter is asked but refuses, so SyncTime reports failure even though the exchange
    // succeeded.
    QTest::newRow("enabled, no privilege") << true << false << false << 1;
    QTest::newRow("turned off") << false << true << false << 0;
}

void TestSntp::clockSetOnlyWhenAllowed()
{
    QFETCH(bool, settingEnabled);
    QFETCH(bool, systemAllows);
    QFETCH(bool, synced);
    QFETCH(int, setterCalls);

    MockClock::install(QDateTime(QDate(2018, 6, 17), QTime(12, 0), Qt::UTC));
    SntpResponder responder(SntpResponder::always(step(Reply::Valid)));
    QVERIFY(responder.port() != 0);
    auto sntp = client(responder);
    sntp->setClockSettingEnabled(settingEnabled);
    m_setter.setAllowed(systemAllows);

    QCOMPARE(sntp->SyncTime(), synced);
    QCOMPARE(m_setter.calls().size(), setterCalls);
    if (setterCalls)
        QCOMPARE(m_setter.calls().first(), ServerTime);
    // The exchange itself took place either way.
    QCOMPARE(responder.requests().size(), 1);
}

// Each row's message fragment must appear in the Exception raised by both SyncTime and DateTime.
void TestSntp::exchangeErrorsRaise_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("inMessage");
    // Not a valid name, so the failure needs no name server.
    QTest::newRow("unresolvable host")
        << QStringLiteral("no-such-host..invalid") << 123 << QStringLiteral("no-such-host..invalid");
    // With no host, the fragment expected in the message differs from the unresolvable-host row.
    QTest::newRow("no host set") << QString() << 123 << QStringLiteral("时间服务器");
    // Sending to port 0 fails locally, so no responder is needed.
    QTest::newRow("send fails (port 0)") << QStringLiteral("127.0.0.1") << 0 << QStringLiteral("发送请求");
}

void TestSntp::exchangeErrorsRaise()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, inMessage);

    TIdSNTP sntp;
    sntp.setClockSetter(&m_setter);
    sntp.setClockSettingEnabled(true);
    sntp.setHost(host);
    sntp.setPort(quint16(port));
    // The loop runs once for each entry point, on the same client, so a failure on the first call
    // must not change how the second one fails.
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0)
                sntp.SyncTime();
            else
                sntp.DateTime();
            QFAIL("no exception");
        } catch (const Exception& e) {
            QVERIFY2(e.message().contains(inMessage), qPrintable(e.message()));
        }
    }
    // Every failure is raised before any clock-setting attempt.
    QVERIFY(m_setter.calls().isEmpty());
}

void TestSntp::trustedTimeUsesSecondExchange()
{
    // The local clock is deliberately far from both server answers, so the result shows which
    // source trustedTime used.
    const QDateTime localClock(QDate(2018, 6, 17), QTime(23, 0), Qt::LocalTime);
    const QDateTime first(QDate(2018, 6, 17), QTime(17, 0), Qt::UTC);
    const QDateTime second(QDate(2018, 6, 17), QTime(17, 1), Qt::UTC);
    MockClock::install(localClock);
    const auto answerWith = [](const QDateTime& t) {
        return [t](const QByteArray& r) {
            return QList<Datagram>{{SntpResponder::answer(r, SntpResponder::ntpTimestamp(t))}};
        };
    };

    {
        // The responder answers the first request with first and the second with second. The
        // expected results show trustedTime syncs first and then reads a fresh time.
        SntpResponder responder({answerWith(first), answerWith(second)});
        QVERIFY(responder.port() != 0);
        auto sntp = client(responder);
        QCOMPARE(RegistrationGate::trustedTime(*sntp), second);
        QCOMPARE(responder.requests().size(), 2);
        QCOMPARE(m_setter.calls(), QList<QDateTime>{first});
    }
    {
        // The clock could not be set: the server's answer is not used at all.
        m_setter.setAllowed(false);
        SntpResponder responder({answerWith(first), answerWith(second)});
        auto sntp = client(responder);
        // A refused clock set makes trustedTime fall back to the local clock without a second
        // exchange.
        QCOMPARE(RegistrationGate::trustedTime(*sntp), localClock);
        QCOMPARE(responder.requests().size(), 1);
    }
}

void TestSntp::againstChronyd()
{
    // Without chronyd installed this test is skipped rather than failed.
    if (ChronydServer::executable().isEmpty())
        QSKIP("chronyd is not installed (Debian package chrony)");
    ChronydServer chronyd;
    QString error;
    QVERIFY2(chronyd.start(&error), qPrintable(error));

    // Our local clock says registration is still open; the server knows better.
    const QDateTime localClock(QDate(2018, 6, 17), QTime(23, 59, 59), Qt::LocalTime);
    MockClock::install(localClock);
    TIdSNTP sntp;
    sntp.setClockSetter(&m_setter);
    sntp.setClockSettingEnabled(true);
    sntp.setHost(QStringLiteral("127.0.0.1"));
    sntp.setPort(chronyd.port());
    sntp.setReceiveTimeout(5000);

    // chronyd serves this machine's clock.
    const auto nearNow = [](const QDateTime& t) {
        // 5 s of tolerance covers the exchange and any small drift between chronyd and this
        // process.
        return t.isValid() && qAbs(t.msecsTo(QDateTime::currentDateTimeUtc())) < 5000;
    };
    const QDateTime served = sntp.DateTime();
    QVERIFY2(nearNow(served), qPrintable(served.toString(Qt::ISODateWithMs)));
    // The server's time, like the responder's, is returned in local time.
    QCOMPARE(served.timeSpec(), Qt::LocalTime);

    QVERIFY(sntp.SyncTime());
    QCOMPARE(m_setter.calls().size(), 1);
    QVERIFY(nearNow(m_setter.calls().first()));

    const QDateTime trusted = RegistrationGate::trustedTime(sntp);
    QVERIFY(nearNow(trusted));
    // The real current time is past the deadline, while the mock local clock is not, so only the
    // server's time closes registration.
    QVERIFY(AdmissionCalendar::registrationClosed(trusted));

    // With setting disabled, the setter is not called and trustedTime falls back to the local
    // clock.
    sntp.setClockSettingEnabled(false);
    QVERIFY(!sntp.SyncTime());
    QCOMPARE(RegistrationGate::trustedTime(sntp), localClock);
    // Both calls come from the earlier SyncTime and trustedTime while setting was enabled; none
    // are added after it was disabled.
    QCOMPARE(m_setter.calls().size(), 2);
}

// Runs the tests with a QCoreApplication, with no GUI; the responder and client need an
// application object.
QTEST_GUILESS_MAIN(TestSntp)

#include "TestSntp.moc"
