// What the Debian packages do on an administrator's machine, from debhelper's own output: the
// binary sequence of debian/rules (overrides included) from dh_install to dh_installdeb runs on a
// scratch copy of debian/, packaging/ and the documents, with empty stand-ins for the programs
// (building them is scripts/package.sh's job). Then the generated maintainer scripts run against
// recording stand-ins of the system's commands, and every installed document that a file of the
// package or the server names must exist as named.
#include "tests/util/DieWithTest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
constexpr int WaitMs = 120000;

struct Run
{
    int exitCode = -1;
    QString output;
};

Run run(const QString& program, const QStringList& args, const QString& dir,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(dir);
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    dieWithTest(p);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(WaitMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.output = QString::fromUtf8(p.readAll());
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool writeText(const QString& path, const QString& text, QFile::Permissions mode = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0)
        return false;
    f.close();
    return mode == QFile::Permissions() || f.setPermissions(mode);
}

QStringList docPaths(const QString& text)
{
    QStringList paths;
    static const QRegularExpression path(QStringLiteral("/usr/share/doc/[A-Za-z0-9._-]+/[A-Za-z0-9._-]+"));
    for (const QRegularExpressionMatch& m : path.globalMatch(text)) {
        QString p = m.captured();
        while (p.endsWith(QLatin1Char('.')))
            p.chop(1); // the full stop of a sentence
        paths << p;
    }
    return paths;
}
} // namespace

class TestPackaging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void maintainerScripts_data();
    void maintainerScripts();
    void namedDocumentsExist();

private:
    QString packageDir(const QString& package) const
    {
        return m_dir.filePath(QStringLiteral("src/debian/") + package);
    }

    QTemporaryDir m_dir;
};

void TestPackaging::initTestCase()
{
    for (const char* tool : {"dh", "dh_installsystemd"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QFAIL(qPrintable(
                QStringLiteral("%1 is missing: scripts/install-deps.sh installs debhelper").arg(tool)));
    }
    QVERIFY(m_dir.isValid());
    const QString src = m_dir.filePath(QStringLiteral("src"));
    QVERIFY(QDir().mkpath(src));
    Run r = run(QStringLiteral("cp"),
                {QStringLiteral("-r"), QStringLiteral("debian"), QStringLiteral("packaging"),
                 QStringLiteral("docs"), QStringLiteral("README.md"), src},
                QStringLiteral(TALENTREG_SOURCE_DIR));
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));

    // What CMake's install rules would have put in debian/tmp: the files of packaging/ by name,
    // empty files for the programs.
    const QDir debian(src + QStringLiteral("/debian"));
    for (const QString& list : debian.entryList({QStringLiteral("*.install")}, QDir::Files)) {
        for (const QString& line :
             readText(debian.filePath(list)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString staged = debian.filePath(QStringLiteral("tmp/") + line.trimmed());
            QDirIterator it(src + QStringLiteral("/packaging"), {QFileInfo(line.trimmed()).fileName()},
                            QDir::Files, QDirIterator::Subdirectories);
            QVERIFY(writeText(staged, it.hasNext() ? readText(it.next()) : QString()));
        }
    }

    // debhelper's binary sequence as debian/rules has it, overrides resolved by dh itself.
    QProcessEnvironment noAct = QProcessEnvironment::systemEnvironment();
    noAct.insert(QStringLiteral("DH_NO_ACT"), QStringLiteral("1"));
    r = run(QStringLiteral("debian/rules"), {QStringLiteral("binary")}, src, noAct);
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    QStringList steps;
    bool installed = false;
    for (const QString& line : r.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString step = line.trimmed();
        const QString command = step.section(QLatin1Char(' '), 0, 0);
        if (installed)
            steps << step;
        installed = installed || command == QLatin1String("dh_auto_install");
        if (command == QLatin1String("dh_installdeb"))
            break;
    }
    QVERIFY2(steps.size() > 10 && steps.last().startsWith(QLatin1String("dh_installdeb")),
             qPrintable(r.output));
    for (const QString& step : steps) {
        r = run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), step}, src);
        QVERIFY2(r.exitCode == 0, qPrintable(step + QLatin1Char('\n') + r.output));
    }
}

void TestPackaging::maintainerScripts_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("enabledBefore"); // by the administrator
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("forbidden");

    const QString unit = QStringLiteral("talentreg-server.service");
    // Nothing starts the server on a fresh install: without an account it would fail and be
    // restarted every few seconds.
    QTest::newRow("first install")
        << QStringLiteral("postinst") << QStringList{QStringLiteral("configure"), QString()} << false
        << QStringList{QStringLiteral("deb-systemd-helper update-state %1").arg(unit)}
        << QStringList{QStringLiteral("deb-systemd-invoke"), QStringLiteral("systemctl start"),
                       QStringLiteral("systemctl restart"), QStringLiteral("deb-systemd-helper enable")};
    // An upgrade restarts a running server (and only a running one), keeps an administrator's
    // enabling and enables nothing else.
    QTest::newRow("upgrade, not enabled")
        << QStringLiteral("postinst") << QStringList{QStringLiteral("configure"), QStringLiteral("0.0.9")}
        << false << QStringList{QStringLiteral("deb-systemd-invoke try-restart %1").arg(unit)}
        << QStringList{QStringLiteral("deb-systemd-invoke start"),
                       QStringLiteral("deb-systemd-invoke restart"),
                       QStringLiteral("deb-systemd-helper enable")};
    QTest::newRow("upgrade, enabled")
        << QStringLiteral("postinst") << QStringList{QStringLiteral("configure"), QStringLiteral("0.0.9")}
        << true
        << QStringList{QStringLiteral("deb-systemd-invoke try-restart %1").arg(unit),
                       QStringLiteral("deb-systemd-helper enable %1").arg(unit)}
        << QStringList{QStringLiteral("deb-systemd-invoke start"),
                       QStringLiteral("deb-systemd-invoke restart")};
    QTest::newRow("removal") << QStringLiteral("prerm") << QStringList{QStringLiteral("remove")} << true
                             << QStringList{QStringLiteral("deb-systemd-invoke stop %1").arg(unit)}
                             << QStringList{};
    // The old package's prerm during an upgrade: the server keeps serving until postinst restarts it.
    QTest::newRow("old prerm on upgrade")
        << QStringLiteral("prerm") << QStringList{QStringLiteral("upgrade"), QStringLiteral("0.2.0")} << true
        << QStringList{} << QStringList{QStringLiteral("stop")};
}

void TestPackaging::maintainerScripts()
{
    QFETCH(QString, script);
    QFETCH(QStringList, args);
    QFETCH(bool, enabledBefore);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, forbidden);

    // A machine where systemd runs: the scripts' test of /run/systemd/system points into the
    // scratch folder. The PATH holds nothing but recording stand-ins, so the scripts can change
    // nothing on this computer, and a command they call that has no stand-in fails them.
    QTemporaryDir machine;
    QVERIFY(machine.isValid());
    const QDir root(machine.path());
    QVERIFY(root.mkpath(QStringLiteral("run/systemd/system")));
    const QString calls = root.filePath(QStringLiteral("calls"));
    const QString stub = QStringLiteral("#!/bin/sh\necho \"${0##*/} $*\" >> '%1'\n%2exit 0\n");
    const QString wasEnabled =
        QStringLiteral("[ \"$1 $2\" = '--quiet was-enabled' ] && exit %1\n").arg(enabledBefore ? 0 : 1);
    // getent: the system user exists; dpkg-statoverride: no override is set.
    const QMap<QString, QString> stubs{
        {QStringLiteral("adduser"), QString()},
        {QStringLiteral("chmod"), QString()},
        {QStringLiteral("chown"), QString()},
        {QStringLiteral("deb-systemd-helper"), wasEnabled},
        {QStringLiteral("deb-systemd-invoke"), QString()},
        {QStringLiteral("dpkg-statoverride"), QStringLiteral("exit 1\n")},
        {QStringLiteral("getent"), QString()},
        {QStringLiteral("install"), QString()},
        {QStringLiteral("rm"), QString()},
        {QStringLiteral("rmdir"), QString()},
        {QStringLiteral("systemctl"), QString()},
    };
    for (auto it = stubs.cbegin(); it != stubs.cend(); ++it)
        QVERIFY(writeText(root.filePath(QStringLiteral("bin/") + it.key()), stub.arg(calls, it.value()),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const QString generated = readText(packageDir(QStringLiteral("talentreg-server/DEBIAN/")) + script);
    QVERIFY2(generated.contains(QLatin1String("/run/systemd/system")), qPrintable(generated));
    const QString copy = root.filePath(script);
    QString pointed = generated;
    pointed.replace(QLatin1String("/run/systemd/system"),
                    root.filePath(QStringLiteral("run/systemd/system")));
    QVERIFY(writeText(copy, pointed));

    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), root.filePath(QStringLiteral("bin")));
    const Run r = run(QStringLiteral("/bin/sh"), QStringList{copy} + args, machine.path(), env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    const QString called = readText(calls);
    for (const QString& call : expected)
        QVERIFY2(called.contains(call), qPrintable(QStringLiteral("%1 missing from:\n%2").arg(call, called)));
    for (const QString& call : forbidden)
        QVERIFY2(!called.contains(call), qPrintable(QStringLiteral("%1 in:\n%2").arg(call, called)));
}

void TestPackaging::namedDocumentsExist()
{
    // Every /usr/share/doc path that a file of a package names, looked up in that package.
    struct Naming
    {
        QString package;
        QString text;
        QString where;
    };
    QList<Naming> namings;
    const QString server = QStringLiteral("talentreg-server");
    const QString unitFile =
        packageDir(server) + QStringLiteral("/lib/systemd/system/talentreg-server.service");
    const QString unit = readText(unitFile);
    QVERIFY(!unit.isEmpty());
    namings.append({server, unit, unitFile});
    const QString ini = packageDir(server) + QStringLiteral("/etc/talentreg/server.ini");
    namings.append({server, readText(ini), ini});
    for (const QString& package : {server, QStringLiteral("talentreg"), QStringLiteral("talentreg-staff")}) {
        QDirIterator pages(packageDir(package) + QStringLiteral("/usr/share/man"), QDir::Files,
                           QDirIterator::Subdirectories);
        int count = 0;
        while (pages.hasNext()) {
            const QString page = pages.next();
            const Run text = run(QStringLiteral("gzip"), {QStringLiteral("-dcf"), page}, m_dir.path());
            QCOMPARE(text.exitCode, 0);
            namings.append({package, text.output, page});
            ++count;
        }
        QVERIFY2(count > 0, qPrintable(package));
    }
    // The server's own messages: its help, and a settings file that is not there.
    for (const QStringList& args : {QStringList{QStringLiteral("--help")},
                                    QStringList{QStringLiteral("list-staff"), QStringLiteral("--config"),
                                                m_dir.filePath(QStringLiteral("none.ini"))}}) {
        const Run said = run(QStringLiteral(TALENTREG_SERVER_EXE), args, m_dir.path());
        QVERIFY2(!docPaths(said.output).isEmpty(), qPrintable(said.output));
        namings.append(
            {server, said.output, QStringLiteral("talentreg-server ") + args.join(QLatin1Char(' '))});
    }

    for (const Naming& n : namings) {
        for (const QString& path : docPaths(n.text))
            QVERIFY2(
                QFileInfo(packageDir(n.package) + path).isFile(),
                qPrintable(
                    QStringLiteral("%1 names %2, which %3 does not install").arg(n.where, path, n.package)));
    }
    // The unit's Documentation= links, the man page among them.
    const QRegularExpressionMatch documentation =
        QRegularExpression(QStringLiteral("^Documentation=(.*)$"), QRegularExpression::MultilineOption)
            .match(unit);
    QVERIFY(documentation.hasMatch());
    for (const QString& link : documentation.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (link.startsWith(QLatin1String("file:"))) {
            QVERIFY2(QFileInfo(packageDir(server) + link.mid(5)).isFile(), qPrintable(link));
        } else {
            const QRegularExpressionMatch man =
                QRegularExpression(QStringLiteral("^man:([a-z-]+)\\((\\d)\\)$")).match(link);
            QVERIFY2(man.hasMatch(), qPrintable(link));
            QVERIFY2(QFileInfo::exists(packageDir(server) + QStringLiteral("/usr/share/man/man%1/%2.%1.gz")
                                                                .arg(man.captured(2), man.captured(1))),
                     qPrintable(link));
        }
    }
}

QTEST_GUILESS_MAIN(TestPackaging)
#include "TestPackaging.moc"
