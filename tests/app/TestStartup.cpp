/*
 * Runs Startup::run in the test process against a TestServer seeded with three demo candidates,
 * and watches each step through the step observer. orderAndLifetime checks the creation order
 * Form3, Form1, ClientModule1, Form2, that only the main window is shown, that the table is loaded
 * by the time the loop runs, and that all four objects are destroyed in reverse order once Form3
 * closes. The other functions throw at a chosen step, aim the client at an unusable server, take
 * away the style resources or throw from an event handler. Each then checks for exactly one error
 * box, and either that nothing is left or that the loop keeps running.
 */
#include "app/Startup.h"
#include "app/mainF.h"
#include "base/core/Exception.h"
#include "data/ClientModuleUnit1.h"
#include "forms/Client.h"
#include "forms/Print1.h"
#include "platform/core/Config.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/TStyleManager.h"
#include "tests/util/MockClock.h"
#include "tests/util/TestServer.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <stdexcept>

// Lets Startup::Step be used as a QTest data column.
Q_DECLARE_METATYPE(Startup::Step)

namespace {
// Which of the four objects exist, as "Form3 Form1 ClientModule1 Form2".
QString existing()
{
    QStringList names;
    if (Form3)
        names << QStringLiteral("Form3");
    if (Form1)
        names << QStringLiteral("Form1");
    if (ClientModule1)
        names << QStringLiteral("ClientModule1");
    if (Form2)
        names << QStringLiteral("Form2");
    return names.join(QLatin1Char(' '));
}

// Records every top-level window that is shown.
class ShownWindows : public QObject
{
public:
    // Filters the events of every object in the application, so a window of any form is seen.
    ShownWindows() { qApp->installEventFilter(this); }
    ~ShownWindows() override { qApp->removeEventFilter(this); }
    QStringList names;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only Show events of top-level widgets count; child widgets being shown are ignored.
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow())
            names << watched->objectName();
        // Never consumes the event.
        return false;
    }
};

quint16 closedPort()
{
    // Listens on a free local port and closes it when probe goes out of scope, so the returned
    // port is very likely without a listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}
} // namespace

// Start-up run in this process on the test's application object, against a real server.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void orderAndLifetime();
    void failureDuringStartup_data();
    void failureDuringStartup();
    void serverUnusable_data();
    void serverUnusable();
    void missingStyleIsReportedAndStartupGoesOn();
    void handlerFailureLeavesProgramRunning_data();
    void handlerFailureLeavesProgramRunning();

private:
    void pointClientAt(const QString& host, quint16 port, const QString& password);

    std::unique_ptr<TestServer> m_server;
    QTemporaryDir m_configDir;
};

void TestStartup::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->start());
    // A few candidates, so that loading the table at start-up has rows to load.
    m_server->stop();
    // --count 3 adds three candidates, and exit code 0 means the tool succeeded.
    QCOMPARE(QProcess::execute(TestServer::serverExecutable(),
                               {QStringLiteral("create-demo"), QStringLiteral("--config"),
                                m_server->configPath(), QStringLiteral("--count"), QStringLiteral("3")}),
             0);
    QVERIFY(m_server->start());
}

void TestStartup::pointClientAt(const QString& host, quint16 port, const QString& password)
{
    // Called from init and again from serverUnusable, which overrides the host, port and password.
    Config::createInstance(m_configDir.filePath(QStringLiteral("talentreg.ini")));
    Config* config = Config::instance();
    config->set(Config::ServerHostName, host);
    config->set(Config::ServerPort, port);
    config->set(Config::ServerUserName, m_server->user());
    config->set(Config::ServerPassword, password);
    config->set(Config::ServerUseTls, false);
    config->set(Config::TimeServerSetClock, false);
    // Inside the registration period, so the register action is open.
    MockClock::install(QDateTime(QDate(2018, 6, 10), QTime(9, 0)));
}

void TestStartup::init()
{
    pointClientAt(m_server->host(), m_server->port(), m_server->password());
    // Styles come from the :/styles resource, except in missingStyleIsReportedAndStartupGoesOn.
    TStyleManager::setStyleDirectory(QStringLiteral(":/styles"));
    MessageBox::startCapture();
}

void TestStartup::cleanup()
{
    // An observer left set would run inside the next test's start-up.
    Startup::setStepObserver({});
    MessageBox::stopCapture();
}

void TestStartup::orderAndLifetime()
{
    ShownWindows shown;
    QStringList seen;
    QList<QPointer<QObject>> objects;
    QStringList destroyed;
    bool tableLoaded = false;
    QStringList visibleAtLoop;

    Startup::setStepObserver([&](Startup::Step step) {
        // Records the existing objects at each step before acting, so seen gets one entry for
        // every step reached.
        seen << existing();
        if (step != Startup::Step::MessageLoop)
            return;
        // Guards the four objects and records the order of their destruction by object name.
        for (QObject* o : std::initializer_list<QObject*>{Form3, Form1, ClientModule1, Form2}) {
            objects << o;
            connect(o, &QObject::destroyed, this,
                    [&destroyed, name = o->objectName()] { destroyed << name; });
        }
        // Once the loop runs: only the main window is up, the table is in memory.
        QTimer::singleShot(0, Form3, [&] {
            tableLoaded =
                ClientModule1->ClientDataSet1->Active() && ClientModule1->ClientDataSet1->RecordCount() > 0;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->isVisible())
                    visibleAtLoop << w->objectName();
            }
            // Closing the main window ends the loop and lets run return.
            Form3->close();
        });
    });

    QCOMPARE(Startup::run(), 0);
    // Six steps, each reported before its object is made: two with nothing yet, then one more
    // object at each step, up to all four at MessageLoop.
    QCOMPARE(seen, (QStringList{QString(), QString(), QStringLiteral("Form3"), QStringLiteral("Form3 Form1"),
                                QStringLiteral("Form3 Form1 ClientModule1"),
                                QStringLiteral("Form3 Form1 ClientModule1 Form2")}));
    QVERIFY(tableLoaded);
    QCOMPARE(visibleAtLoop, QStringList{QStringLiteral("Form3")});
    // Form3 is the only window ever shown, not only the only one visible when the loop began.
    QCOMPARE(shown.names, QStringList{QStringLiteral("Form3")});
    QVERIFY(MessageBox::takeCaptured().isEmpty());

    // Closing the main window ended the loop; then everything went, last created first.
    QCOMPARE(destroyed, (QStringList{QStringLiteral("Form2"), QStringLiteral("ClientModule1"),
                                     QStringLiteral("Form1"), QStringLiteral("Form3")}));
    // A QPointer turns null when its object is destroyed, so every one of them must be null now.
    for (const auto& o : objects)
        QVERIFY(o.isNull());
    QCOMPARE(existing(), QString());
}

void TestStartup::failureDuringStartup_data()
{
    QTest::addColumn<Startup::Step>("step");
    QTest::addColumn<int>("what"); // 0 Exception, 1 std::exception, 2 not an exception
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("createdBefore");
    // Each row throws at one step; createdBefore lists what existed then, and all of it must be
    // gone afterwards.
    QTest::newRow("before the style") << Startup::Step::Style << 0 << QStringLiteral("启动失败") << QString();
    QTest::newRow("before Form1") << Startup::Step::Form1 << 0 << QStringLiteral("启动失败")
                                  << QStringLiteral("Form3");
    // A thrown int gives an error box with empty text.
    QTest::newRow("before ClientModule1, not an exception")
        << Startup::Step::ClientModule1 << 2 << QString() << QStringLiteral("Form3 Form1");
    QTest::newRow("before the loop, std exception")
        << Startup::Step::MessageLoop << 1 << QStringLiteral("std failure")
        << QStringLiteral("Form3 Form1 ClientModule1 Form2");
}

void TestStartup::failureDuringStartup()
{
    QFETCH(Startup::Step, step);
    QFETCH(int, what);
    QFETCH(QString, message);
    QFETCH(QString, createdBefore);
    ShownWindows shown;
    QList<QPointer<QObject>> created;
    QString existingAtFailure;
    Startup::setStepObserver([&](Startup::Step reached) {
        // Every object present at every step is collected, so the null check below covers whatever
        // existed before the throw.
        for (QObject* o : std::initializer_list<QObject*>{Form3, Form1, ClientModule1, Form2})
            created << o;
        if (reached != step)
            return;
        existingAtFailure = existing();
        if (what == 0)
            throw Exception(QStringLiteral("启动失败"));
        if (what == 1)
            throw std::runtime_error("std failure");
        // Not an exception class at all.
        throw 42;
    });

    QCOMPARE(Startup::run(), 0);
    QCOMPARE(existingAtFailure, createdBefore);
    const auto messages = MessageBox::takeCaptured();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].kind, MessageBox::Error);
    QCOMPARE(messages[0].text, message);
    // The caption is test_startup in this binary, as in the missing-style box.
    QCOMPARE(messages[0].caption, QStringLiteral("test_startup"));
    // No window was shown before the failure or after it.
    QVERIFY(shown.names.isEmpty());
    for (const auto& o : created)
        QVERIFY(o.isNull());
    QCOMPARE(existing(), QString());
}

void TestStartup::serverUnusable_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port"); // 0: the test server's
    QTest::addColumn<bool>("rightPassword");
    // A port that was just freed, so the connection is refused.
    QTest::newRow("server down") << "127.0.0.1" << int(closedPort()) << true;
    QTest::newRow("account refused") << "127.0.0.1" << 0 << false;
    // With an empty host, there is no address to reach.
    QTest::newRow("no address set") << "" << 0 << true;
}

void TestStartup::serverUnusable()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, rightPassword);
    pointClientAt(host, port ? quint16(port) : m_server->port(),
                  rightPassword ? m_server->password() : QStringLiteral("not-the-password"));
    ShownWindows shown;
    QList<Startup::Step> steps;
    Startup::setStepObserver([&](Startup::Step step) { steps << step; });

    QCOMPARE(Startup::run(), 0);
    const auto messages = MessageBox::takeCaptured();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].kind, MessageBox::Error);
    QVERIFY(!messages[0].text.isEmpty());
    // The error text must not contain the configured password.
    QVERIFY2(!messages[0].text.contains(m_server->password()), qPrintable(messages[0].text));
    // The failure comes while the data module is being made, so the Form2 step is never reached.
    QCOMPARE(steps.last(), Startup::Step::ClientModule1);
    QVERIFY(shown.names.isEmpty());
    // Form3 and Form1, made earlier, are gone as well.
    QCOMPARE(existing(), QString());
}

void TestStartup::missingStyleIsReportedAndStartupGoesOn()
{
    // A directory without style resources makes applying the style fail.
    TStyleManager::setStyleDirectory(QStringLiteral("/nonexistent"));
    // Clears any style sheet left by an earlier start-up, so the final check sees only what this
    // run set.
    qApp->setStyleSheet(QString());
    // The real error box this time, answered as a person would: its closing, before the main
    // window exists, must not end the program.
    MessageBox::stopCapture();
    QStringList boxes;
    QTimer answer;
    // Polls every 10 ms for a modal message box, records its title, text and OK button text, then
    // presses OK.
    connect(&answer, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->windowTitle() + QLatin1Char('|') + box->text() + QLatin1Char('|') +
                         box->button(QMessageBox::Ok)->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(10);
    ShownWindows shown;
    bool loopReached = false;
    Startup::setStepObserver([&](Startup::Step step) {
        if (step == Startup::Step::MessageLoop) {
            loopReached = true;
            // Closing Form3 right after the loop starts lets run return.
            QTimer::singleShot(0, Form3, &QWidget::close);
        }
    });

    QCOMPARE(Startup::run(), 0);
    QCOMPARE(boxes, QStringList{QStringLiteral(
                        "test_startup|无法应用界面样式“Amethyst Kamri”：找不到样式资源。|确定")});
    QVERIFY(loopReached);
    // The error box, named errorBox, is shown before the main window, and start-up still goes on
    // to show Form3.
    QCOMPARE(shown.names, (QStringList{QStringLiteral("errorBox"), QStringLiteral("Form3")}));
    // The failed style leaves no style sheet applied.
    QVERIFY(qApp->styleSheet().isEmpty());
}

void TestStartup::handlerFailureLeavesProgramRunning_data()
{
    QTest::addColumn<bool>("isException");
    QTest::addColumn<QString>("message");
    QTest::newRow("exception") << true << QStringLiteral("处理出错");
    QTest::newRow("not an exception") << false << QString();
}

void TestStartup::handlerFailureLeavesProgramRunning()
{
    QFETCH(bool, isException);
    QFETCH(QString, message);
    QTimer failing;
    failing.setSingleShot(true);
    bool handlerStarted = false;
    int ticksAfterFailure = 0;
    bool form1OpenedAfterFailure = false;
    QList<MessageBox::Shown> atFailure;
    bool failureSeen = false;

    Startup::setStepObserver([&](Startup::Step step) {
        if (step != Startup::Step::MessageLoop)
            return;
        // The throwing handler is connected through EventDispatcher::connect; the throw must end
        // as one error box while the loop keeps running.
        EventDispatcher::connect(&failing, &QTimer::timeout, Form3, [&] {
            handlerStarted = true;
            if (isException)
                throw Exception(QStringLiteral("处理出错"));
            throw 42;
        });
        // A ticker of its own: the main window's timer asks the time server, which is not set up here.
        auto* ticker = new QTimer(Form3);
        ticker->setInterval(5);
        ticker->start();
        connect(ticker, &QTimer::timeout, Form3, [&] {
            if (!handlerStarted)
                return;
            // std::exchange returns false only on the first tick after the failure, so the boxes
            // are collected once, right after the handler ran.
            if (!std::exchange(failureSeen, true))
                atFailure = MessageBox::takeCaptured();
            // The loop goes on: the timer ticks, the register action still opens its form.
            if (++ticksAfterFailure == 3) {
                // Queued before the click, so it runs inside Form1's modal loop: it records that
                // Form1 is visible and modal, then rejects it and closes Form3 to end the run.
                QTimer::singleShot(0, Form1, [&] {
                    form1OpenedAfterFailure =
                        Form1->isVisible() && QApplication::activeModalWidget() == Form1;
                    Form1->reject();
                    Form3->close();
                });
                Form3->Button1->click();
            }
        });
        // Zero delay, so the handler fails on the loop's first pass.
        failing.start(0);
    });

    QCOMPARE(Startup::run(), 0);
    QVERIFY(handlerStarted);
    // Exactly one error box for the failure; its text is the exception's message, or empty for a
    // thrown int.
    QCOMPARE(atFailure.size(), 1);
    QCOMPARE(atFailure[0].kind, MessageBox::Error);
    QCOMPARE(atFailure[0].text, message);
    QVERIFY(ticksAfterFailure >= 3);
    QVERIFY(form1OpenedAfterFailure);
    // Nothing else was reported after the failure.
    QVERIFY(MessageBox::takeCaptured().isEmpty());
}

QTEST_MAIN(TestStartup)
#include "TestStartup.moc"
