/*
 * Checks the admission calendar's boundary rules and the gate that shows, hides, enables or
 * disables the registration button, driving both with a scripted clock and a scripted time server.
 * Every test installs a MockClock and cleanup() removes it afterwards, so no row sees a time left
 * by another. Times are built in the process's local zone, which main() sets to UTC+8 before
 * QApplication starts. initTestCase() checks that offset and points Config at a throwaway file
 * before anything reads settings. Rows either feed a time straight to AdmissionCalendar, or pass
 * it through RegistrationGate::trustedTime() and apply() onto real buttons in a shown window.
 */
#include "app/RegistrationGate.h"
#include "base/core/Exception.h"
#include "data/AdmissionCalendar.h"
#include "platform/core/Config.h"
#include "platform/sntp/TIdSNTP.h"
#include "tests/util/MockClock.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Builds a local-zone time. With the UTC+8 zone set in main(), local midnight is 16:00 UTC on the
// previous day, which the UTC rows in calendarTests_data depend on.
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// The time server's side of the trusted time, scripted; no exchange takes place.
class FakeSntp : public TIdSNTP
{
public:
    // What SyncTime() reports. The trustedTime rows show that DateTime() is consulted only when
    // this is true.
    bool syncResult = false;
    QDateTime serverTime;
    // When set, SyncTime() throws before returning, so DateTime() is never reached.
    bool syncRaises = false;
    // The counters let tests assert how often each call was made; trustedTime() is expected to
    // sync exactly once per call.
    int syncCalls = 0;
    int dateTimeCalls = 0;

    bool SyncTime() override
    {
        ++syncCalls;
        if (syncRaises)
            throw Exception(QStringLiteral("无法解析时间服务器的主机名"));
        return syncResult;
    }
    QDateTime DateTime() override
    {
        ++dateTimeCalls;
        return serverTime;
    }
};

// The main window's two buttons in a shown parent, so visibility is real.
struct Buttons
{
    // Declared before the buttons so it exists when they are parented to it. As their parent it
    // deletes them when the struct goes out of scope.
    QWidget window;
    QPushButton* button1 = new QPushButton(QStringLiteral("考生报名"), &window);
    QPushButton* button2 = new QPushButton(QStringLiteral(" 查询  打印 "), &window);

    Buttons(bool visible1, bool enabled1, bool enabled2)
    {
        button1->setObjectName(QStringLiteral("Button1"));
        button2->setObjectName(QStringLiteral("Button2"));
        // Shown first because a child's isVisible() is true only when all its ancestors are shown.
        // That makes Button1's own visibility the thing the tests observe.
        window.show();
        button1->setVisible(visible1);
        button1->setEnabled(enabled1);
        button2->setEnabled(enabled2);
    }
};
} // namespace

class TestCalendar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void calendarTests_data();
    void calendarTests();
    void gate_data();
    void gate();
    void trustedTime_data();
    void trustedTime();
    void registerActionOverARun();
    void exchangeErrorLeavesButtonsAlone();
    void publishedCalendar_data();
    void publishedCalendar();

private:
    // Holds the settings file for the whole run and is removed with the test object.
    QTemporaryDir m_dir;
};

void TestCalendar::initTestCase()
{
    // The client reads its settings when created; keep them away from the user's file.
    QVERIFY(m_dir.isValid());
    Config::createInstance(m_dir.filePath(QStringLiteral("talentreg.ini")));
    // Written into the temporary file at start, so every later read of this key sees false.
    Config::instance()->set(Config::TimeServerSetClock, false);
    // main() switched to China Standard Time: a calendar kept in UTC would be 8 hours off.
    QCOMPARE(local(2018, 6, 18).offsetFromUtc(), 8 * 3600);
}

void TestCalendar::cleanup()
{
    // Drops the mock clock after each row so the next test cannot read a time left over from an
    // earlier one.
    Clock::setInstance(nullptr);
}

void TestCalendar::calendarTests_data()
{
    QTest::addColumn<QDateTime>("t");
    QTest::addColumn<bool>("registrationClosed");
    QTest::addColumn<bool>("printOpen");
    QTest::addColumn<bool>("verdictCheck");
    QTest::addColumn<bool>("scoreOpen");

    // An empty time counts as before every boundary: all four rules are false.
    QTest::newRow("empty time") << QDateTime() << false << false << false << false;
    QTest::newRow("a year early") << local(2017, 6, 20) << false << false << false << false;
    // Each boundary is paired with the last millisecond before it, so the rules are checked to the
    // millisecond.
    QTest::newRow("06-17 23:59:59.999")
        << local(2018, 6, 17, 23, 59, 59, 999) << false << false << false << false;
    QTest::newRow("06-18 00:00 deadline") << local(2018, 6, 18) << true << false << false << false;
    QTest::newRow("06-18 23:59:59.999")
        << local(2018, 6, 18, 23, 59, 59, 999) << true << false << false << false;
    QTest::newRow("06-19 00:00 print start") << local(2018, 6, 19) << true << true << false << false;
    QTest::newRow("06-20 23:59:59.999")
        << local(2018, 6, 20, 23, 59, 59, 999) << true << true << false << false;
    // The print window's end is inclusive. At exactly midnight printing is still open and the
    // verdict check has begun, while one millisecond later printing is closed.
    QTest::newRow("06-21 00:00 print end, verdict") << local(2018, 6, 21) << true << true << true << false;
    QTest::newRow("06-21 00:00:00.001") << local(2018, 6, 21, 0, 0, 0, 1) << true << false << true << false;
    QTest::newRow("06-24 23:59:59.999")
        << local(2018, 6, 24, 23, 59, 59, 999) << true << false << true << false;
    QTest::newRow("06-25 00:00 score start") << local(2018, 6, 25) << true << false << true << true;
    QTest::newRow("2019") << local(2019, 1, 1) << true << false << true << true;
    // Points in time, whatever zone a value is expressed in.
    QTest::newRow("deadline as UTC") << local(2018, 6, 18).toUTC() << true << false << false << false;
    // 16:00 UTC equals local midnight at UTC+8, so it is exactly the deadline. 15:59:59 UTC, one
    // second earlier, is still open.
    QTest::newRow("06-17 16:00 UTC is the deadline")
        << QDateTime(QDate(2018, 6, 17), QTime(16, 0), Qt::UTC) << true << false << false << false;
    QTest::newRow("06-17 23:59 UTC is after it")
        << QDateTime(QDate(2018, 6, 17), QTime(23, 59), Qt::UTC) << true << false << false << false;
    QTest::newRow("06-17 15:59:59 UTC is before it")
        << QDateTime(QDate(2018, 6, 17), QTime(15, 59, 59), Qt::UTC) << false << false << false << false;
}

void TestCalendar::calendarTests()
{
    QFETCH(QDateTime, t);
    QFETCH(bool, registrationClosed);
    QFETCH(bool, printOpen);
    QFETCH(bool, verdictCheck);
    QFETCH(bool, scoreOpen);
    // The same row is checked against the static AdmissionCalendar functions and against an
    // AdmissionDates value, and both must agree.
    QCOMPARE(AdmissionCalendar::registrationClosed(t), registrationClosed);
    QCOMPARE(AdmissionCalendar::printOpen(t), printOpen);
    QCOMPARE(AdmissionCalendar::verdictCheck(t), verdictCheck);
    QCOMPARE(AdmissionCalendar::scoreOpen(t), scoreOpen);
    // The client's calendar is the shared built-in one, whose tests these are.
    const AdmissionDates builtIn = AdmissionDates::builtIn();
    QCOMPARE(builtIn.registrationClosed(t), registrationClosed);
    QCOMPARE(builtIn.printOpen(t), printOpen);
    QCOMPARE(builtIn.verdictCheck(t), verdictCheck);
    QCOMPARE(builtIn.scoreOpen(t), scoreOpen);
}

void TestCalendar::gate_data()
{
    QTest::addColumn<bool>("onTick");
    QTest::addColumn<QDateTime>("t");
    QTest::addColumn<bool>("visible1");
    QTest::addColumn<bool>("enabled1");
    QTest::addColumn<bool>("closed");

    // Each time paired with whether registration counts as closed at it. The empty time counts as
    // open.
    const struct
    {
        const char* name;
        QDateTime t;
        bool closed;
    } times[] = {
        {"06-17 23:59:59", local(2018, 6, 17, 23, 59, 59), false},
        {"06-17 23:59:59.999", local(2018, 6, 17, 23, 59, 59, 999), false},
        {"06-18 00:00:00", local(2018, 6, 18), true},
        {"06-25", local(2018, 6, 25), true},
        {"2017", local(2017, 12, 31), false},
        {"empty", QDateTime(), false},
    };
    // Crosses both paths (show with the local clock, tick with the server's time) with every
    // starting state of Button1. That gives 5×4 show rows plus 6×4 tick rows, 44 in all.
    for (const bool onTick : {false, true}) {
        for (const auto& time : times) {
            // The local clock never yields the empty value; only the server's reply can.
            if (!onTick && !time.t.isValid())
                continue;
            for (const bool visible1 : {true, false}) {
                for (const bool enabled1 : {true, false}) {
                    QTest::addRow("%s %s, Button1 %s %s", onTick ? "tick" : "show", time.name,
                                  visible1 ? "visible" : "hidden", enabled1 ? "enabled" : "disabled")
                        << onTick << time.t << visible1 << enabled1 << time.closed;
                }
            }
        }
    }
}

void TestCalendar::gate()
{
    QFETCH(bool, onTick);
    QFETCH(QDateTime, t);
    QFETCH(bool, visible1);
    QFETCH(bool, enabled1);
    QFETCH(bool, closed);

    // Button2 starts disabled in every row and must end enabled, so apply() enables it whatever
    // the time.
    Buttons b(visible1, enabled1, false);
    if (onTick) {
        // The local clock on the other side of the deadline: only the server may decide.
        MockClock::install(closed ? local(2018, 6, 1) : local(2018, 7, 1));
        FakeSntp sntp;
        sntp.syncResult = true;
        sntp.serverTime = t;
        RegistrationGate::apply(b.button1, b.button2, RegistrationGate::trustedTime(sntp));
    } else {
        MockClock::install(t);
        RegistrationGate::apply(b.button1, b.button2, Clock::currentDateTime());
    }

    // Closing hides and disables Button1. Opening enables it but leaves its visibility as it was,
    // which the hidden rows show.
    QCOMPARE(b.button1->isVisible(), closed ? false : visible1);
    QCOMPARE(b.button1->isEnabled(), !closed);
    QVERIFY(b.button2->isEnabled());
}

void TestCalendar::trustedTime_data()
{
    QTest::addColumn<QDateTime>("localClock");
    QTest::addColumn<bool>("clockSet");
    QTest::addColumn<QDateTime>("serverTime");
    QTest::addColumn<QDateTime>("expected");
    QTest::addColumn<int>("dateTimeCalls");

    // One second apart across the deadline, so the result shows which source was used.
    const QDateTime before = local(2018, 6, 17, 23, 59, 59);
    const QDateTime after = local(2018, 6, 18);
    // When SyncTime() fails the local clock wins and DateTime() is not called. When it succeeds
    // the server's reply is returned as it is, even if it is earlier than the local clock.
    QTest::newRow("clock not set: local clock, server unused") << before << false << after << before << 0;
    QTest::newRow("clock not set, local after deadline") << after << false << before << after << 0;
    QTest::newRow("clock set: server's time") << before << true << after << after << 1;
    QTest::newRow("clock set: server's time even if earlier") << after << true << before << before << 1;
    // A successful sync with an empty reply yields an empty time; it does not fall back to the
    // local clock.
    QTest::newRow("clock set, second reply invalid: empty")
        << after << true << QDateTime() << QDateTime() << 1;
}

void TestCalendar::trustedTime()
{
    QFETCH(QDateTime, localClock);
    QFETCH(bool, clockSet);
    QFETCH(QDateTime, serverTime);
    QFETCH(QDateTime, expected);
    QFETCH(int, dateTimeCalls);

    MockClock::install(localClock);
    FakeSntp sntp;
    sntp.syncResult = clockSet;
    sntp.serverTime = serverTime;
    const QDateTime t = RegistrationGate::trustedTime(sntp);
    QCOMPARE(t.isValid(), expected.isValid());
    QCOMPARE(t, expected);
    QCOMPARE(sntp.syncCalls, 1);
    QCOMPARE(sntp.dateTimeCalls, dateTimeCalls);
}

// Show and ticks as the main window runs them, over the days around the deadline.
void TestCalendar::registerActionOverARun()
{
    // Starts an hour before the deadline, so the first show leaves Button1 shown and enabled.
    MockClock* clock = MockClock::install(local(2018, 6, 17, 23, 0));
    FakeSntp sntp;
    Buttons b(true, true, true);
    // onShow reads the local clock directly, while onTick asks the time server on every call.
    const auto onShow = [&] { RegistrationGate::apply(b.button1, b.button2, Clock::currentDateTime()); };
    const auto onTick = [&] {
        RegistrationGate::apply(b.button1, b.button2, RegistrationGate::trustedTime(sntp));
    };

    onShow();
    QVERIFY(b.button1->isVisible() && b.button1->isEnabled());

    // The server is ahead and may set the clock: the first tick closes registration.
    sntp.syncResult = true;
    sntp.serverTime = local(2018, 6, 18, 0, 5);
    // The server's 00:05 is past the deadline, so this closes Button1 even though the local clock
    // still reads 23:00.
    onTick();
    QVERIFY(!b.button1->isVisible() && !b.button1->isEnabled());
    QVERIFY(b.button2->isEnabled());

    // The next reply is invalid: the empty time re-enables but does not show.
    sntp.serverTime = QDateTime();
    onTick();
    QVERIFY(!b.button1->isVisible());
    QVERIFY(b.button1->isEnabled());

    // Clock setting refused from now on: the local clock decides again.
    sntp.syncResult = false;
    // SyncTime() now fails, so the local 23:00 decides. Button1 is enabled but stays hidden from
    // the earlier close.
    onTick();
    QVERIFY(!b.button1->isVisible() && b.button1->isEnabled());
    // Moving the mock clock onto the deadline closes Button1 again at the next tick without any
    // server reply.
    clock->setNow(local(2018, 6, 18));
    onTick();
    QVERIFY(!b.button1->isVisible() && !b.button1->isEnabled());
}

void TestCalendar::exchangeErrorLeavesButtonsAlone()
{
    // A day inside the print window, where apply() would otherwise close Button1 and enable
    // Button2.
    MockClock::install(local(2018, 6, 20));
    FakeSntp sntp;
    sntp.syncRaises = true;
    Buttons b(true, true, false);
    // trustedTime() is evaluated as an argument, so it throws before apply() runs. The buttons
    // keep their starting state, and DateTime() is never asked.
    QVERIFY_THROWS_EXCEPTION(
        Exception, RegistrationGate::apply(b.button1, b.button2, RegistrationGate::trustedTime(sntp)));
    QVERIFY(b.button1->isVisible() && b.button1->isEnabled());
    QVERIFY(!b.button2->isEnabled());
    QCOMPARE(sntp.dateTimeCalls, 0);
}

void TestCalendar::publishedCalendar_data()
{
    QTest::addColumn<QString>("published");
    QTest::addColumn<bool>("fromServer");
    QTest::addColumn<QDateTime>("deadline");
    QTest::addColumn<QDateTime>("printEnd");
    // The published form is semicolon-separated key=value pairs whose ISO times carry no offset;
    // such times are read in the local zone.
    const QString all =
        QStringLiteral("registrationDeadline=2019-07-01T08:30:00;printStart=2019-07-02T00:00:00;"
                       "printEnd=2019-07-04T00:00:00;scoreStart=2019-07-10T00:00:00");
    const QDateTime builtInDeadline = local(2018, 6, 18);
    const QDateTime builtInEnd = local(2018, 6, 21);
    // QDateTime(QDate, QTime) defaults to local time, so this equals local(2019, 7, 1, 8, 30).
    QTest::newRow("all four") << all << true << QDateTime(QDate(2019, 7, 1), QTime(8, 30))
                              << local(2019, 7, 4);
    QTest::newRow("spaces around")
        << QStringLiteral(" registrationDeadline = 2019-07-01T08:30:00 ; printStart=2019-07-02T00:00:00;"
                          "printEnd=2019-07-04T00:00:00;scoreStart=2019-07-10T00:00:00 ")
        << true << QDateTime(QDate(2019, 7, 1), QTime(8, 30)) << local(2019, 7, 4);
    // Every rejected input, the empty string included, makes adopt() return false and restores the
    // built-in dates in place of the server calendar adopted before.
    QTest::newRow("none published") << QString() << false << builtInDeadline << builtInEnd;
    // Sections 0 to 2 keep the first three pairs, which drops scoreStart.
    QTest::newRow("one missing") << all.section(QLatin1Char(';'), 0, 2) << false << builtInDeadline
                                 << builtInEnd;
    QTest::newRow("not a time") << QString(all).replace(QStringLiteral("2019-07-04T00:00:00"),
                                                        QStringLiteral("July 4"))
                                << false << builtInDeadline << builtInEnd;
    // A time with an explicit offset is refused as well.
    QTest::newRow("with an offset") << QString(all).replace(QStringLiteral("2019-07-04T00:00:00"),
                                                            QStringLiteral("2019-07-04T00:00:00+08:00"))
                                    << false << builtInDeadline << builtInEnd;
}

void TestCalendar::publishedCalendar()
{
    QFETCH(QString, published);
    QFETCH(bool, fromServer);
    QFETCH(QDateTime, deadline);
    QFETCH(QDateTime, printEnd);
    // A server's calendar first, so that each row shows what replaces it.
    QVERIFY(AdmissionCalendar::adopt(
        QStringLiteral("registrationDeadline=2030-01-01T00:00:00;printStart=2030-01-02T00:00:00;"
                       "printEnd=2030-01-03T00:00:00;scoreStart=2030-01-04T00:00:00")));
    QCOMPARE(AdmissionCalendar::adopt(published), fromServer);
    QCOMPARE(AdmissionCalendar::fromServer(), fromServer);
    QCOMPARE(AdmissionCalendar::registrationDeadline(), deadline);
    QCOMPARE(AdmissionCalendar::printWindowEnd(), printEnd);
    // The verdict date equals the end of the print window, both for the built-in calendar and for
    // a published one.
    QCOMPARE(AdmissionCalendar::verdictDate(), printEnd);
    // The tests follow the dates in force.
    QCOMPARE(AdmissionCalendar::registrationClosed(deadline.addSecs(-1)), false);
    QCOMPARE(AdmissionCalendar::registrationClosed(deadline), true);
    // The end of the print window is inclusive: open at printEnd, closed one second later.
    QCOMPARE(AdmissionCalendar::printOpen(printEnd), true);
    QCOMPARE(AdmissionCalendar::printOpen(printEnd.addSecs(1)), false);
    // Leaves the built-in calendar in force after each row.
    AdmissionCalendar::adopt(QString());
}

int main(int argc, char** argv)
{
    // China Standard Time, the candidates' zone, with no dependence on the zone database.
    qputenv("TZ", "CST-8");
    // The TZ value "CST-8" is POSIX notation for UTC+8, since the sign is reversed. It is set
    // before anything builds a time.
    QApplication app(argc, argv);
    TestCalendar test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestCalendar.moc"
