/*
 * Starts a private Xvfb display and a TestServer once for the run, then launches the built client
 * and staff executables as separate processes and judges them only from outside: by the windows
 * xdotool finds for their process id, by their exit status, and by what they print. initTestCase
 * must succeed before serverUnusable runs, because that test reads m_display and m_server;
 * cleanupTestCase stops the server first and Xvfb after it. Each serverUnusable row writes a
 * settings file into a temporary XDG home, waits for exactly one visible window, presses Return in
 * it, and then requires a clean exit with no further windows. The help rows run with no display at
 * all and check the printed text instead.
 */
#include "platform/core/Config.h"
#include "tests/util/DieWithTest.h"
#include "tests/util/TestServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The real talentreg executable on its own X display (Xvfb), watched and answered from outside
// with xdotool as a person would: nothing in the program knows it is being tested.
class TestStartupBinary : public QObject
{
    Q_OBJECT

private slots:
    // Both tools are checked first, so a machine without them fails here with a clear message
    // rather than later with an empty display or empty window lists.
    void initTestCase();
    void cleanupTestCase();
    void serverUnusable_data();
    void serverUnusable();
    void helpInsteadOfWindow_data();
    void helpInsteadOfWindow();

private:
    QStringList visibleWindows(qint64 pid);
    QString xdotool(const QStringList& args);

    // Runs for the whole test case; its standard output carries the display number that
    // initTestCase reads.
    QProcess m_xvfb;
    // Holds the ":N" form of the display. It is empty until initTestCase fills it, and it is
    // passed as DISPLAY to the client and to every xdotool call.
    QString m_display;
    // Held by pointer so it is created after Xvfb is up and destroyed explicitly in
    // cleanupTestCase, before Xvfb is stopped.
    std::unique_ptr<TestServer> m_server;
};

namespace {
// One bound, in milliseconds, for every wait: process start and finish, Xvfb's display line, and
// each polling loop.
constexpr int WaitMs = 20000;

// Listens on a free localhost port only to learn its number. The probe closes when it goes out of
// scope, so the returned port has no listener at that moment.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}
} // namespace

void TestStartupBinary::initTestCase()
{
    for (const char* tool : {"Xvfb", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 is missing: scripts/install-deps.sh installs it").arg(tool)));
    }
    // Xvfb picks a free display and writes its number to the given descriptor once it is ready.
    dieWithTest(m_xvfb);
    // "-displayfd 1" makes Xvfb write the chosen display number to its standard output. "-nolisten
    // tcp" keeps it to local connections, and one 24-bit screen is enough for the error box.
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("1024x768x24")});
    QVERIFY(m_xvfb.waitForStarted(WaitMs));
    QDeadlineTimer deadline(WaitMs);
    // Polls in 100 ms steps until a whole line is readable, Xvfb exits, or the deadline passes. In
    // the last two cases readLine yields nothing and the check below fails with Xvfb's stderr as
    // its message.
    while (!m_xvfb.canReadLine() && !deadline.hasExpired() && m_xvfb.state() == QProcess::Running)
        m_xvfb.waitForReadyRead(100);
    // If Xvfb prints "99", m_display becomes ":99". If nothing was read, m_display is just ":" of
    // size 1, which the next check rejects.
    m_display = QLatin1Char(':') + QString::fromLatin1(m_xvfb.readLine().trimmed());
    QVERIFY2(m_display.size() > 1, m_xvfb.readAllStandardError().constData());

    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->start());
}

void TestStartupBinary::cleanupTestCase()
{
    // The server is stopped before the display, and Xvfb is only terminated if it is still
    // running.
    m_server.reset();
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(WaitMs);
    }
}

// Runs one xdotool command against the private display and returns its trimmed standard output.
// The exit status is not checked, so a failed or timed-out call comes back as an empty string.
QString TestStartupBinary::xdotool(const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    dieWithTest(p);
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(WaitMs);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QStringList TestStartupBinary::visibleWindows(qint64 pid)
{
    // Returns one window id per output line. SkipEmptyParts turns an empty result into an empty
    // list rather than a list holding one empty string.
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                    QString::number(pid)})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestStartupBinary::serverUnusable_data()
{
    // When serverDown is true, the real password is paired with a port nobody listens on. When it
    // is false, the real port is paired with a wrong password, so the server is reached and
    // refuses the account.
    QTest::addColumn<bool>("serverDown");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("server down") << true << QStringList{};
    QTest::newRow("account refused") << false << QStringList{};
    // Only a lone --help is answered; anything else on the command line is ignored as before.
    QTest::newRow("arguments ignored")
        << true << QStringList{QStringLiteral("--help"), QStringLiteral("--server=10.0.0.1")};
}

void TestStartupBinary::serverUnusable()
{
    QFETCH(bool, serverDown);
    QFETCH(QStringList, args);
    QTemporaryDir home;
    // Whichever password is written here is the one checked at the end, so it must never appear in
    // the client's stderr.
    const QString password = serverDown ? m_server->password() : QStringLiteral("not-the-password");
    {
        // Where Qt puts the user's settings: $XDG_CONFIG_HOME/talentreg/talentreg.ini.
        QSettings ini(QDir(home.path()).filePath(QStringLiteral("config/talentreg/talentreg.ini")),
                      QSettings::IniFormat);
        // ini is destroyed at the closing brace, which writes these values to disk before the
        // client is started below.
        ini.setValue(Config::keyName(Config::ServerHostName), m_server->host());
        ini.setValue(Config::keyName(Config::ServerPort), serverDown ? closedPort() : m_server->port());
        ini.setValue(Config::keyName(Config::ServerUserName), m_server->user());
        ini.setValue(Config::keyName(Config::ServerPassword), password);
        ini.setValue(Config::keyName(Config::ServerUseTls), false);
        ini.setValue(Config::keyName(Config::TimeServerSetClock), false);
    }
    // The runtime directory is made owner-only (0700), the permission XDG_RUNTIME_DIR is expected
    // to have.
    QDir(home.path()).mkdir(QStringLiteral("runtime"));
    QFile::setPermissions(QDir(home.path()).filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    // Forcing xcb puts the window on the Xvfb display, where xdotool can find it, even if the
    // session would otherwise choose another platform.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Pointing XDG_CONFIG_HOME here makes the client read the ini written above instead of the
    // user's real settings.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home.path()).filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(home.path()).filePath(QStringLiteral("runtime")));
    client.setProcessEnvironment(env);
    dieWithTest(client);
    client.start(QStringLiteral(TALENTREG_CLIENT_EXE), args);
    QVERIFY(client.waitForStarted(WaitMs));

    QStringList windows;
    QDeadlineTimer deadline(WaitMs);
    // waitForFinished(100) serves as both a pause and a state update. The loop stops at the first
    // visible window, at the client's exit, or at the deadline.
    while (windows.isEmpty() && client.state() == QProcess::Running && !deadline.hasExpired()) {
        client.waitForFinished(100);
        windows = visibleWindows(client.processId());
    }
    // A client that exits without showing its box fails here, with its stderr as the message.
    QVERIFY2(client.state() == QProcess::Running, client.readAllStandardError().constData());
    // One window, the error box: captioned with the program's title, no main window behind it.
    QCOMPARE(windows.size(), 1);
    QCOMPARE(xdotool({QStringLiteral("getwindowname"), windows[0]}), QStringLiteral("talentreg"));

    // One chained xdotool call focuses the box, waits for the focus to take effect (--sync), and
    // only then sends Return to answer it.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), windows[0], QStringLiteral("key"),
             QStringLiteral("Return")});
    QStringList later;
    // Rearming the deadline gives the shutdown wait its own full WaitMs.
    deadline.setRemainingTime(WaitMs);
    while (client.state() == QProcess::Running && !deadline.hasExpired()) {
        client.waitForFinished(100);
        // Windows are only looked up while the client runs, because processId() returns 0 once the
        // process has ended.
        if (client.state() == QProcess::Running) {
            for (const QString& w : visibleWindows(client.processId())) {
                // Collects every window other than the answered box, each only once, that appears
                // while the program winds down.
                if (w != windows[0] && !later.contains(w))
                    later << w;
            }
        }
    }
    // A client still running at the deadline is killed, so no process outlives the test, and then
    // the row fails.
    if (client.state() != QProcess::NotRunning) {
        client.kill();
        client.waitForFinished(WaitMs);
        QFAIL("the program did not end after its error box was answered");
    }
    // No main window and no second box may appear after the error is answered, and the program
    // must still exit with code 0.
    QVERIFY(later.isEmpty());
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    // No log, and the password is nowhere in what it printed.
    QCOMPARE(client.readAllStandardOutput(), QByteArray());
    QVERIFY(!client.readAllStandardError().contains(password.toUtf8()));
}

void TestStartupBinary::helpInsteadOfWindow_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("settings");
    QTest::newRow("talentreg --help") << QStringLiteral(TALENTREG_CLIENT_EXE) << QStringLiteral("--help")
                                      << QStringLiteral("talentreg.ini");
    QTest::newRow("talentreg -h") << QStringLiteral(TALENTREG_CLIENT_EXE) << QStringLiteral("-h")
                                  << QStringLiteral("talentreg.ini");
    // The staff program's settings sit in the same talentreg folder, under its own file name.
    QTest::newRow("talentreg-staff --help") << QStringLiteral(TALENTREG_STAFF_EXE) << QStringLiteral("--help")
                                            << QStringLiteral("talentreg-staff.ini");
}

// In a terminal, `talentreg --help` says what the program is and where its settings are, and
// opens no window: it needs no display and reads no settings.
void TestStartupBinary::helpInsteadOfWindow()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QString, settings);
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With both display variables removed and xcb forced, any attempt to open a window would fail,
    // so a passing row shows that help needs no display.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home.path()).filePath(QStringLiteral("config")));
    p.setProcessEnvironment(env);
    dieWithTest(p);
    // The option is the only argument.
    p.start(program, {option});
    QVERIFY(p.waitForFinished(WaitMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // The first line must name the executable by its file name, for example "talentreg" taken from
    // the full TALENTREG_CLIENT_EXE path.
    QVERIFY2(out.startsWith(QStringLiteral("用法：%1\n").arg(QFileInfo(program).fileName())),
             qPrintable(out));
    // The printed settings path is built from XDG_CONFIG_HOME, for example
    // <home>/config/talentreg/talentreg-staff.ini for the staff program.
    QVERIFY2(out.contains(QDir(home.path()).filePath(QStringLiteral("config/talentreg/")) + settings),
             qPrintable(out));
    QCOMPARE(p.readAllStandardError(), QByteArray());
    // The config directory must still not exist afterwards, which shows that printing help created
    // no settings.
    QVERIFY(!QFileInfo::exists(QDir(home.path()).filePath(QStringLiteral("config"))));
}

QTEST_MAIN(TestStartupBinary)
#include "TestStartupBinary.moc"
