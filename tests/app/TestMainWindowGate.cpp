#include "app/mainF.h"
#include "platform/core/Config.h"
#include "platform/sntp/TIdSNTP.h"
#include "platform/widgets/MessageBox.h"
#include "tests/util/FakeClockSetter.h"
#include "tests/util/MockClock.h"
#include "tests/util/SntpResponder.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

// The register action of the real main window, judged by the local clock on show and by
// the trusted time on each tick of Timer1.
class TestMainWindowGate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void onShow_data();
    void onShow();
    void onTick_data();
    void onTick();
    void tickErrorKeepsButtons();

private:
    QTemporaryDir m_dir;
    FakeClockSetter m_setter;
    std::unique_ptr<TForm3> m_form;
};

namespace {
QDateTime local(int day, int h, int m, int s)
{
    return QDateTime(QDate(2018, 6, day), QTime(h, m, s));
}
} // namespace

void TestMainWindowGate::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Config::createInstance(m_dir.filePath("talentreg.ini"));
    Config::instance()->set(Config::TimeServerHost, QStringLiteral("127.0.0.1"));
    Config::instance()->set(Config::TimeServerTimeoutMs, 300);
    MessageBox::startCapture();
}

void TestMainWindowGate::init()
{
    // Drops boxes left by an earlier test, so each emptiness check sees only its own.
    MessageBox::takeCaptured();
    MockClock::install(local(17, 12, 0, 0));
    m_form = std::make_unique<TForm3>();
    m_form->IdSNTP1->setClockSetter(&m_setter);
}

void TestMainWindowGate::cleanup()
{
    m_form.reset();
    // The mock clock is cleared only after the form is gone, so the form never outlives the clock
    // it was built under.
    Clock::setInstance(nullptr);
}

void TestMainWindowGate::onShow_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("open");
    QTest::newRow("last second of June 17") << local(17, 23, 59, 59) << true;
    // The deadline instant itself already closes: registration is open only strictly before 18
    // June 00:00.
    QTest::newRow("deadline exactly") << local(18, 0, 0, 0) << false;
    QTest::newRow("print window") << local(19, 9, 0, 0) << false;
}

void TestMainWindowGate::onShow()
{
    QFETCH(QDateTime, now);
    QFETCH(bool, open);
    MockClock::install(now);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QCOMPARE(m_form->Button1->isVisible(), open);
    QCOMPARE(m_form->Button1->isEnabled(), open);
    QVERIFY(m_form->Button2->isEnabled());
    QVERIFY(MessageBox::takeCaptured().isEmpty());
}

void TestMainWindowGate::onTick_data()
{
    QTest::addColumn<QDateTime>("localNow");
    QTest::addColumn<QDateTime>("serverNow");
    QTest::addColumn<bool>("mayBeSet");
    QTest::addColumn<bool>("open");
    // The time server decides only when the clock could be set from it.
    QTest::newRow("server after deadline, clock set")
        << local(17, 12, 0, 0) << local(18, 0, 16, 40) << true << false;
    // Same server time, but without leave to set the clock the local noon of 17 June decides, and
    // the action stays open.
    QTest::newRow("server after deadline, no privilege")
        << local(17, 12, 0, 0) << local(18, 0, 16, 40) << false << true;
    // With the clock set, the server's 23:00 on 17 June keeps the action open although the local
    // clock is past the deadline.
    QTest::newRow("server before deadline, clock set")
        << local(18, 1, 0, 0) << local(17, 23, 0, 0) << true << true;
    QTest::newRow("both after deadline, no privilege")
        << local(18, 1, 0, 0) << local(18, 1, 0, 0) << false << false;
}

void TestMainWindowGate::onTick()
{
    QFETCH(QDateTime, localNow);
    QFETCH(QDateTime, serverNow);
    QFETCH(bool, mayBeSet);
    QFETCH(bool, open);

    // Answers every request with the row's server time as an NTP timestamp.
    SntpResponder responder(SntpResponder::always([serverNow](const QByteArray& request) {
        return QList<SntpResponder::Datagram>{
            {SntpResponder::answer(request, SntpResponder::ntpTimestamp(serverNow))}};
    }));
    QVERIFY(responder.port() != 0);
    m_form->IdSNTP1->setPort(responder.port());
    m_setter.setAllowed(mayBeSet);

    m_form->show(); // shown on June 17 at noon: open
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(m_form->Button1->isVisible());

    MockClock::install(localNow);
    // Emits Timer1's timeout directly instead of waiting out its interval; the buttons are read
    // right after, so the check must finish within the emit.
    QMetaObject::invokeMethod(m_form->Timer1, "timeout");
    QCOMPARE(m_form->Button1->isVisible(), open);
    QCOMPARE(m_form->Button1->isEnabled(), open);
    QVERIFY(m_form->Button2->isEnabled());
    QVERIFY(MessageBox::takeCaptured().isEmpty());
}

void TestMainWindowGate::tickErrorKeepsButtons()
{
    // A host under .invalid cannot resolve, so the check fails with one error box.
    m_form->IdSNTP1->setHost(QStringLiteral("no-such-host..invalid"));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // A local time past the deadline would close the action if the check ran to its end.
    MockClock::install(local(18, 9, 0, 0));
    QMetaObject::invokeMethod(m_form->Timer1, "timeout");
    const auto shown = MessageBox::takeCaptured();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Error);
    QVERIFY(m_form->Button1->isVisible()); // unchanged until a check runs to the end
}

QTEST_MAIN(TestMainWindowGate)
#include "TestMainWindowGate.moc"
