// What an administrator sees of the real talentreg-server: the modes of the files it creates,
// the lines it writes about wrong accounts and blocked addresses, and what it says about its
// configuration file.
#include "server/store/CandidateRow.h"
#include "server/store/DemoCandidates.h"
#include "server/store/Picture.h"
#include "tests/util/DieWithTest.h"
#include "tests/util/TestServer.h"

#include <httplib.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {
const std::string Rows = "/datasnap/TServerMethods1/DataSetProvider1/rows";

// Masks with 07777 rather than 0777, so a setuid, setgid or sticky bit would also make an expected
// 0600 or 0644 fail to compare; -1 stands for a file that could not be stat'ed, which never equals
// a real mode.
int modeOf(const QString& path)
{
    struct stat st
    {
    };
    // A file listed a moment earlier but gone by now lands here and shows up in the map as -1.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// The channels are merged, so `output` gets stdout and stderr in arrival order, and the callers
// only look for text in it. The result is the exit code, or -1 after a 60-second timeout or a
// crash. On a timeout `output` is left untouched.
int run(const QStringList& args, QByteArray* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    dieWithTest(p);
    p.start(TestServer::serverExecutable(), args);
    // The process is killed and then reaped, so a hung command does not outlive the test. The -1
    // cannot be confused with a real exit code, which is never negative.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// `exitCode` starts at -1 and say() leaves it there on a timeout, so a hung program fails every
// exit-code comparison with empty output.
struct Said
{
    int exitCode = -1;
    QString out;
    QString err;
};

// The real program's answer to a command line, in a folder without settings.
Said say(const QStringList& args)
{
    // Unlike run(), the two streams are read separately here: commandLine() matches stdout against
    // a pattern and requires stderr to hold, or be exactly, a given text. The folder is removed
    // when the function returns.
    QTemporaryDir dir;
    QProcess p;
    p.setWorkingDirectory(dir.path());
    dieWithTest(p);
    p.start(TestServer::serverExecutable(), args);
    Said said;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return said;
    }
    said.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    said.out = QString::fromUtf8(p.readAllStandardOutput());
    said.err = QString::fromUtf8(p.readAllStandardError());
    return said;
}

// `serve` on a prepared fixture, with its output kept apart from the test's.
class Serving
{
public:
    // The constructor polls stdout in 100 ms steps for up to 15 s until the startup marker
    // appears. It stops early if the process exits, for example on a bad configuration, so
    // started() turns false quickly. Stderr is not read here; whatever collects is picked up later
    // by waitForError() or stop().
    explicit Serving(const TestServer& server)
    {
        dieWithTest(m_process);
        m_process.start(TestServer::serverExecutable(),
                        {QStringLiteral("serve"), QStringLiteral("--config"), server.configPath()});
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning &&
               !m_out.contains("已启动")) {
            m_process.waitForReadyRead(100);
            m_out += m_process.readAllStandardOutput();
        }
    }
    // Stopping from the destructor means a failed QVERIFY that returns early still ends the server
    // process.
    ~Serving() { stop(); }

    // Looks only at stdout gathered so far; the marker is searched for again in case it arrived in
    // the last chunk read.
    bool started() const { return m_out.contains("已启动"); }
    // Waits until stderr holds `text`.
    bool waitForError(const QByteArray& text, int ms)
    {
        QDeadlineTimer deadline(ms);
        // The condition checks first, so text that is already buffered returns at once without
        // waiting 100 ms.
        while (!m_err.contains(text) && !deadline.hasExpired()) {
            m_process.waitForReadyRead(100);
            m_err += m_process.readAllStandardError();
        }
        return m_err.contains(text);
    }
    // terminate() comes before kill() so the server can shut down by itself and write its stopping
    // line, which wrongAccountsAndBlocksAreLogged checks. The output left after the exit is
    // appended, so out() and err() are complete only after stop(). A second call returns at once,
    // which keeps the destructor harmless after an explicit stop.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
    }
    QString out() const { return QString::fromUtf8(m_out); }
    QString err() const { return QString::fromUtf8(m_err); }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// -1 when no response came (refused connection or the 10-second timeout), which never matches an
// HTTP status.
int status(const TestServer& server, const httplib::Headers& headers)
{
    httplib::Client c(server.host().toStdString(), server.port());
    c.set_read_timeout(10, 0);
    const auto res = c.Get(Rows.c_str(), headers);
    return res ? res->status : -1;
}

// The name goes into base64 byte for byte, so a line break in it reaches the server intact; the
// logging test relies on this.
httplib::Headers basic(const QString& user, const QString& password)
{
    return {
        {"Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64().toStdString()}};
}
} // namespace

class TestServerAdministration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void createdFilesAreOwnerOnly();
    void wrongAccountsAndBlocksAreLogged();
    void everyDemoPhotoKeyHasAPhoto_data();
    void everyDemoPhotoKeyHasAPhoto();
    void commandLine_data();
    void commandLine();
    void manPageListsEveryCommand();
    void unknownSettingsNamed_data();
    void unknownSettingsNamed();
    void packagedSettingsFileKnown();
    void handWrittenSettingsFileServed();
};

void TestServerAdministration::initTestCase()
{
    // The usual umask: what the server creates must be owner-only by itself, not by luck of a
    // tighter umask. The server processes inherit it.
    ::umask(022);
}

void TestServerAdministration::createdFilesAreOwnerOnly()
{
    // Turning on TLS makes the first start create the key and certificate, which the expected map
    // lists.
    TestServer server({{QStringLiteral("tls/enabled"), QStringLiteral("true")}});
    QVERIFY(server.start()); // set-password, then the self-signed pair and the database
    // The commands below run while no server is serving the database; the second start then brings
    // back the -wal and -shm files, which exist only while it runs.
    server.stop();
    const QDir dir(server.dir());
    QByteArray output;
    // The output is collected but not checked; each command only has to exit with 0 and leave its
    // file behind.
    QCOMPARE(run({QStringLiteral("create-demo"), QStringLiteral("--config"), server.configPath()}, &output),
             0);
    const QString exported = dir.filePath(QStringLiteral("export.csv"));
    QCOMPARE(
        run({QStringLiteral("export"), exported, QStringLiteral("--config"), server.configPath()}, &output),
        0);
    const QString backup = dir.filePath(QStringLiteral("backup.sqlite"));
    QCOMPARE(run({QStringLiteral("backup"), QStringLiteral("--to"), backup, QStringLiteral("--config"),
                  server.configPath()},
                 &output),
             0);
    QVERIFY(server.start()); // -wal and -shm exist while it serves

    const QMap<QString, int> expected = {
        {QStringLiteral("talentreg-server.ini"), 0644}, // the test's own: the server never writes it
        {QStringLiteral("talentreg.sqlite"), 0600},     {QStringLiteral("talentreg.sqlite-wal"), 0600},
        {QStringLiteral("talentreg.sqlite-shm"), 0600}, {QStringLiteral("talentreg-server.key"), 0600},
        {QStringLiteral("talentreg-server.crt"), 0644}, // public: what the clients pin
        {QStringLiteral("export.csv"), 0600},           {QStringLiteral("backup.sqlite"), 0600},
    };
    // Hidden files are listed as well, and the whole map is compared, so a stray extra file, a
    // missing one or a wrong mode each fail the test.
    QMap<QString, int> found;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        found.insert(name, modeOf(dir.filePath(name)));
    QCOMPARE(found, expected);
    server.stop();
}

void TestServerAdministration::wrongAccountsAndBlocksAreLogged()
{
    // Three failures in 60 s start a 2-second block, so the three refused requests below are just
    // enough. The short block lets the test watch it end within its 6-second wait.
    TestServer server({{QStringLiteral("throttle/failures"), QStringLiteral("3")},
                       {QStringLiteral("throttle/windowSeconds"), QStringLiteral("60")},
                       {QStringLiteral("throttle/blockSeconds"), QStringLiteral("2")}});
    QVERIFY(server.start()); // fixes the port in the settings
    // The fixture's own process is stopped so that Serving can run the real program on the same
    // settings and port, with its output captured.
    server.stop();
    Serving serving(server);
    QVERIFY2(serving.started(), qPrintable(serving.out() + serving.err()));

    const QString wrong = QStringLiteral("Wr0ng-Pa55word");
    QCOMPARE(status(server, basic(server.user(), wrong)), 401);
    QCOMPARE(status(server, {}), 401);
    // A name is the client's text: a line break in it must not make a line of its own.
    QCOMPARE(status(server, basic(QStringLiteral("baoming\nforged line"), wrong)), 401);
    // The block line is written after the third refusal. Stderr arrives asynchronously, hence the
    // wait rather than an immediate read.
    QVERIFY(serving.waitForError("暂停它的请求", 5000));
    // Blocked: even the right account waits, and each refused request adds no line.
    QCOMPARE(status(server, basic(server.user(), server.password())), 429);
    QCOMPARE(status(server, basic(server.user(), wrong)), 429);
    // The end is noted without any request from the address.
    QVERIFY2(serving.waitForError("暂停已结束", 6000), qPrintable(serving.err()));
    // A 200 here shows the block really lifted and not just its log line.
    QCOMPARE(status(server, basic(server.user(), server.password())), 200);
    serving.stop();

    // Five lines are expected: three refusals, the block and its end. The two 429 requests must
    // add nothing, and the exact count checks that.
    const QStringList lines = serving.err().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The 60, 3 and 2 in the pattern are the throttle settings above. The line is anchored at both
    // ends, with only the time the block ends left open as a date and time.
    static const QRegularExpression blocked(QStringLiteral(
        "^talentreg-server：地址 127\\.0\\.0\\.1 在 60 秒内账号错误 3 次，暂停它的请求 2 秒，至 "
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QStringLiteral("talentreg-server：拒绝了来自 127.0.0.1 的账号“%1”：用户名或密码错误")
                           .arg(server.user()));
    QCOMPARE(lines[1], QStringLiteral("talentreg-server：拒绝了来自 127.0.0.1 的请求：没有账号"));
    QCOMPARE(lines[2],
             QStringLiteral(
                 "talentreg-server：拒绝了来自 127.0.0.1 的账号“baoming?forged line”：用户名或密码错误"));
    QVERIFY2(blocked.match(lines[3]).hasMatch(), qPrintable(lines[3]));
    QCOMPARE(lines[4], QStringLiteral("talentreg-server：地址 127.0.0.1 的暂停已结束，可以再次尝试登录"));

    QVERIFY(serving.out().contains(QStringLiteral("talentreg-server 已启动")));
    QVERIFY(serving.out().contains(QStringLiteral("talentreg-server 已停止")));
    const QString everything = serving.out() + serving.err();
    // Neither the wrong password sent nor the account's real one may appear in either stream.
    QVERIFY(!everything.contains(wrong));
    QVERIFY(!everything.contains(server.password()));
}

void TestServerAdministration::everyDemoPhotoKeyHasAPhoto_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("the demo's 36") << 36;
    QTest::newRow("more candidates than pictures") << 500;
}

// `row` and `photo` are reset before each next(), so nothing left over from the previous candidate
// can count for this one. `shown` collects every photo key a row names, and `stored` the keys that
// came with bytes. Because a key enters `stored` only after entering `shown`, equality means every
// named key got its picture, and the check inside the loop means each got it only once.
void TestServerAdministration::everyDemoPhotoKeyHasAPhoto()
{
    QFETCH(int, count);
    DemoCandidates demo(count);
    CandidateRow row;
    Picture photo;
    QSet<std::string> shown, stored;
    while (true) {
        row = CandidateRow();
        photo = Picture();
        if (!demo.next(row, photo))
            break;
        const auto& key = row.values[CandidateSchema::Photo];
        // A candidate without a photo key names no picture and is left out of both sets.
        if (!key)
            continue;
        shown.insert(*key);
        if (!photo.bytes.empty())
            QVERIFY2(!stored.contains(*key), key->c_str()); // each picture comes once
        if (!photo.bytes.empty())
            stored.insert(*key);
    }
    QCOMPARE(stored, shown);
}

// An empty `err` would always pass the contains() check, so commandLine() additionally requires
// stderr to be exactly empty in that case.
void TestServerAdministration::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a regular expression stdout matches
    QTest::addColumn<QString>("err"); // a text stderr contains

    // Anchored at the start, so the usage line must be the very first line of stdout.
    const QString help = QStringLiteral("^用法：talentreg-server \\[命令\\] \\[选项\\]\n");
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << help << QString();
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << 0 << help << QString();
    QTest::newRow("help beside a command")
        << QStringList{QStringLiteral("export"), QStringLiteral("--help")} << 0 << help << QString();
    // The whole of stdout must be one line: the program name and a three-part number.
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                               << QStringLiteral("^talentreg-server \\d+\\.\\d+\\.\\d+\n$") << QString();
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--bogus")} << 2 << QStringLiteral("^$")
        << QStringLiteral("talentreg-server：未知的选项 --bogus；用 talentreg-server --help 查看用法");
    QTest::newRow("unknown short option") << QStringList{QStringLiteral("serve"), QStringLiteral("-x")} << 2
                                          << QStringLiteral("^$") << QStringLiteral("未知的选项 -x；");
    QTest::newRow("unknown option with a value")
        << QStringList{QStringLiteral("--conifg=a.ini")} << 2 << QStringLiteral("^$")
        << QStringLiteral("未知的选项 --conifg；");
    QTest::newRow("option without its value")
        << QStringList{QStringLiteral("list-staff"), QStringLiteral("--config")} << 2 << QStringLiteral("^$")
        << QStringLiteral("选项 --config 需要一个值；");
    QTest::newRow("value for an option that takes none")
        << QStringList{QStringLiteral("create-demo"), QStringLiteral("--force=yes")} << 2
        << QStringLiteral("^$") << QStringLiteral("选项 --force 不带值；");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")} << 2 << QStringLiteral("^$")
                                     << QStringLiteral("未知的命令 frobnicate（可用：serve、set-password、");
}

// Exit 0 for help and version, 2 for a wrong command line, as the man page says, and every word
// of it Chinese: none of Qt's English lines.
void TestServerAdministration::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Said said = say(args);
    QCOMPARE(said.exitCode, exitCode);
    QVERIFY2(QRegularExpression(out).match(said.out).hasMatch(), qPrintable(said.out));
    QVERIFY2(said.err.contains(err), qPrintable(said.err));
    if (err.isEmpty())
        QCOMPARE(said.err, QString());
    // Any of these words in either stream fails the row, whatever the exit code.
    static const QRegularExpression english(
        QStringLiteral("Usage|Options:|Arguments:|Displays|Unknown|Missing"));
    QVERIFY2(!english.match(said.out + said.err).hasMatch(), qPrintable(said.out + said.err));
}

// The man page's synopsis has a line for each command the help lists, and points at the other
// programs' pages.
void TestServerAdministration::manPageListsEveryCommand()
{
    const Said help = say({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    // This takes the text after the commands heading, up to the first blank line: one command per
    // line.
    const QString commands =
        help.out.section(QStringLiteral("命令：\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
    QStringList listed;
    // Each line's first word is taken with its brackets removed, so a command shown as optional in
    // brackets counts by its bare name.
    for (const QString& line : commands.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        listed << line.trimmed()
                      .section(QLatin1Char(' '), 0, 0)
                      .remove(QLatin1Char('['))
                      .remove(QLatin1Char(']'));
    // Pinning the count to 14 makes a command added to the help, but not to this test, fail here
    // before the man page is checked.
    QCOMPARE(listed.size(), 14);

    // TALENTREG_SOURCE_DIR is a compile-time macro, so the page is read from the source tree, not
    // the build tree.
    QFile page(QStringLiteral(TALENTREG_SOURCE_DIR "/packaging/man/talentreg-server.8"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString man = QString::fromUtf8(page.readAll());
    const QString synopsis =
        man.section(QStringLiteral(".SH SYNOPSIS"), 1).section(QStringLiteral(".SH "), 0, 0);
    for (const QString& command : listed) {
        // This accepts either ".B talentreg-server <command>" on one line, or that line followed
        // by an ".RB [ <command> ]" line for a command shown as optional. MultilineOption lets ^
        // match at each line of the synopsis, and escape() keeps characters in a command name
        // literal.
        const QRegularExpression line(QStringLiteral("^\\.B talentreg-server( %1|\\n\\.RB \\[ %1 \\])")
                                          .arg(QRegularExpression::escape(command)),
                                      QRegularExpression::MultilineOption);
        QVERIFY2(line.match(synopsis).hasMatch(), qPrintable(command));
    }
    const QString seeAlso = man.section(QStringLiteral(".SH SEE ALSO"), 1);
    for (const QString& other : {QStringLiteral("talentreg (1)"), QStringLiteral("talentreg-staff (1)")})
        QVERIFY2(seeAlso.contains(QStringLiteral(".BR ") + other), qPrintable(seeAlso));
}

void TestServerAdministration::unknownSettingsNamed_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("meant"); // empty: nothing near enough to suggest
    // The rows cover capitals, a missing letter, a misspelling, underscores, and a name in the
    // wrong group. The last row expects no suggestion at all.
    QTest::newRow("group in capitals") << "Server/Port"
                                       << "server/port";
    QTest::newRow("a letter short") << "server/workerThread"
                                    << "server/workerThreads";
    QTest::newRow("misspelt") << "tls/certifcate"
                              << "tls/certificate";
    QTest::newRow("underscores and case") << "calendar/registration_deadline"
                                          << "calendar/registrationDeadline";
    QTest::newRow("right name, wrong group") << "throttle/maxBodyBytes"
                                             << "server/maxBodyBytes";
    QTest::newRow("nothing like it") << "colour/scheme" << QString();
}

void TestServerAdministration::unknownSettingsNamed()
{
    QFETCH(QString, key);
    QFETCH(QString, meant);
    // The value 3 is incidental; only the unknown key matters.
    TestServer server({{key, QStringLiteral("3")}});
    QVERIFY(server.start()); // fixes the port in the settings
    server.stop();
    Serving serving(server);
    QVERIFY2(serving.started(), qPrintable(serving.out() + serving.err()));
    // Stopping first makes err() hold all of stderr, so the count below also catches a warning
    // repeated after startup.
    serving.stop();
    // Named once, at the start, and the server serves as if the line were not there.
    const QStringList warned =
        serving.err().split(QLatin1Char('\n')).filter(QStringLiteral("不是本程序的设置"));
    QCOMPARE(warned.size(), 1);
    // The suggestion suffix is added only when `meant` is set. For example, "Server/Port" expects
    // it to name "server/port", while "colour/scheme" expects the line to end at the ignore
    // notice.
    QCOMPARE(warned[0],
             QStringLiteral("talentreg-server：配置文件 %1 中的 %2 不是本程序的设置，已忽略%3")
                 .arg(server.configPath(), key,
                      meant.isEmpty() ? QString() : QStringLiteral("（是否应为 %1？）").arg(meant)));
}

void TestServerAdministration::packagedSettingsFileKnown()
{
    // The file the package installs, as it is and with every default it lists set: no key the
    // server would not know. The command stops at the database, which the package's path names.
    QFile packaged(QStringLiteral(TALENTREG_SOURCE_DIR "/packaging/server.ini"));
    QVERIFY(packaged.open(QIODevice::ReadOnly));
    const QByteArray text = packaged.readAll();
    QByteArray uncommented;
    int defaults = 0;
    for (const QByteArray& line : text.split('\n')) {
        // Only ";Name=" lines count as commented defaults. Group headers and prose comments stay
        // as they are, so the second file differs from the first only by having the defaults
        // switched on.
        static const QRegularExpression setting(QStringLiteral("^;[A-Za-z]+="));
        const bool isDefault = setting.match(QString::fromUtf8(line)).hasMatch();
        defaults += isDefault ? 1 : 0;
        uncommented += (isDefault ? line.mid(1) : line) + '\n';
    }
    // With no defaults found, the second pass would repeat the first and prove nothing.
    QVERIFY(defaults > 0);
    QTemporaryDir dir;
    for (const QByteArray& contents : {text, uncommented}) {
        const QString file = dir.filePath(QStringLiteral("server.ini"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(contents);
        out.close();
        QByteArray output;
        // The exit code is ignored; only the warnings for an unknown key or an invalid value are
        // looked for in the merged output.
        run({QStringLiteral("calendar"), QStringLiteral("--config"), file}, &output);
        const QString said = QString::fromUtf8(output);
        QVERIFY2(!said.contains(QStringLiteral("不是本程序的设置")), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("无效")), qPrintable(said));
    }
}

void TestServerAdministration::handWrittenSettingsFileServed()
{
    // As an administrator writes the file: comments, lower-case groups, quoted values, spaces
    // around "=", a list without quotes.
    TestServer server;
    QVERIFY(server.start());
    // The port from the first start is written into the hand-made file, so the client below
    // reaches the server it configures.
    const quint16 port = server.port();
    server.stop();
    QFile ini(server.configPath());
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // maxBodyBytes=4096 and requiredFields naming studentname are the two values the requests
    // below show were really read.
    ini.write(QStringLiteral("; written by hand\n"
                             "[server]\n"
                             "listen=\"127.0.0.1\"\n"
                             "port = %1\n"
                             "database=\"talentreg.sqlite\"\n"
                             "maxBodyBytes=4096\n"
                             "[rules]\n"
                             "requiredFields=KH, studentname\n"
                             "[tls]\n"
                             "enabled=\"false\"\n"
                             "[calendar]\n"
                             "registrationDeadline=2100-01-01\n")
                  .arg(port)
                  .toUtf8());
    ini.close();
    Serving serving(server);
    QVERIFY2(serving.started(), qPrintable(serving.out() + serving.err()));

    httplib::Client c(server.host().toStdString(), port);
    c.set_basic_auth(server.user().toStdString(), server.password().toStdString());
    const std::string apply = "/datasnap/TServerMethods1/DataSetProvider1/apply";
    // The insert gives no studentname, so the required-field rule from the file must produce its
    // error in a 200 answer rather than an HTTP failure.
    const auto nameless = c.Post(
        apply.c_str(), R"({"maxErrors":-1,"changes":[{"kind":"insert","values":{"KH":"201812121212"}}]})",
        "application/json");
    QVERIFY(nameless);
    QCOMPARE(nameless->status, 200);
    QVERIFY2(QString::fromStdString(nameless->body).contains(QStringLiteral("请填写姓名")),
             nameless->body.c_str());
    // 5000 bytes is over the file's 4096, so a 413 shows that limit came from the hand-written
    // line.
    const auto large = c.Post(apply.c_str(), std::string(5000, ' '), "application/json");
    QVERIFY(large);
    QCOMPARE(large->status, 413);
    serving.stop();
    // No warning means the quoted values, spaces around "=", lower-case groups and the unquoted
    // list were all taken as known keys.
    QVERIFY2(!serving.err().contains(QStringLiteral("不是本程序的设置")), qPrintable(serving.err()));
    // Read, never written.
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // The first line is still the hand-written comment, so the server did not rewrite the file.
    // Its mode stays the 0644 it was written with, unlike the files the server creates.
    QVERIFY(ini.readAll().startsWith("; written by hand"));
    QCOMPARE(modeOf(server.configPath()), 0644);
}

QTEST_GUILESS_MAIN(TestServerAdministration)
#include "TestServerAdministration.moc"
