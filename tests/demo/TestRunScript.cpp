// ./run's own handling of its command line and of a second ./run, on a copy of the script in a
// folder of its own: everything here happens before it installs or builds anything (the copy
// has no scripts/ beside it, so going further would fail loudly).
#include "tests/util/DieWithTest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

Result runScript(const QString& dir, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    dieWithTest(p);
    p.start(QStringLiteral("bash"), QStringList{dir + QStringLiteral("/run")} + args);
    Result r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
} // namespace

class TestRunScript : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void arguments_data();
    void arguments();
    void secondRunRefused();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRunScript::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QFile::copy(QStringLiteral(TALENTREG_SOURCE_DIR "/run"), m_dir->filePath(QStringLiteral("run"))));
}

void TestRunScript::arguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0
                            << QStringLiteral("usage: ./run [YYYY-MM-DD]") << QString();
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << 0 << QStringLiteral("One ./run at a time")
                        << QString();
    // A refusal names what was wrong before the usage.
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--day=2018-06-19")} << 2 << QString()
        << QStringLiteral("run: unknown option '--day=2018-06-19'\nusage: ./run [YYYY-MM-DD]");
    QTest::newRow("unknown short option")
        << QStringList{QStringLiteral("-x")} << 2 << QString()
        << QStringLiteral("run: unknown option '-x'\nusage: ./run [YYYY-MM-DD]");
    QTest::newRow("two arguments") << QStringList{QStringLiteral("2018-06-19"), QStringLiteral("2018-06-20")}
                                   << 2 << QString()
                                   << QStringLiteral(
                                          "run: one date at most, not 2 arguments (2018-06-19 2018-06-20)\n"
                                          "usage: ./run [YYYY-MM-DD]");
    QTest::newRow("not a date") << QStringList{QStringLiteral("2018-06-31")} << 2 << QString()
                                << QStringLiteral("run: '2018-06-31' is not a date (YYYY-MM-DD)");
    QTest::newRow("not the form") << QStringList{QStringLiteral("19.6.2018")} << 2 << QString()
                                  << QStringLiteral("run: '19.6.2018' is not a date (YYYY-MM-DD)");
}

void TestRunScript::arguments()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Result r = runScript(m_dir->path(), args);
    QCOMPARE(r.exitCode, exitCode);
    if (!out.isEmpty())
        QVERIFY2(r.out.contains(out), qPrintable(r.out));
    if (!err.isEmpty())
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
    // Help and refusals touch nothing: no state folder, no lock.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral(".run"))));
}

void TestRunScript::secondRunRefused()
{
    // The first ./run holds the lock and has written its PID into it.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral(".run")));
    const QByteArray lock = QFile::encodeName(m_dir->filePath(QStringLiteral(".run/run.lock")));
    const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    QCOMPARE(::write(fd, "4242\n", 5), ssize_t(5));

    Result r = runScript(m_dir->path(), {QStringLiteral("2018-06-19")});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err.trimmed(),
             QStringLiteral("run: another ./run (PID 4242) is running and uses .run/; close its "
                            "client window or stop it first"));
    QVERIFY(r.out.isEmpty());
    // Help still answers while a demo runs.
    QCOMPARE(runScript(m_dir->path(), {QStringLiteral("--help")}).exitCode, 0);

    // Once the first has ended, the next one takes the lock and goes on: here to the install
    // step this copy lacks.
    ::close(fd);
    r = runScript(m_dir->path(), {});
    QVERIFY(r.exitCode != 0 && r.exitCode != 1);
    QVERIFY2(r.err.contains(QStringLiteral("install-deps.sh")), qPrintable(r.err));
    QFile written(QString::fromLocal8Bit(lock));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().trimmed().toInt() > 0);
}

QTEST_GUILESS_MAIN(TestRunScript)
#include "TestRunScript.moc"
