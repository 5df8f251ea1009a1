/*
 * Drives the real server binary as a child process inside a temporary folder. prepare() writes the
 * INI once and sets the account through the set-password subcommand; start() and addStaff() both
 * call it first. start() launches "serve" and reads its standard output until the start-up line
 * gives the port. It then probes the socket and pins the ports in the INI so that later starts
 * reuse them. stop(), kill() and waitForExit() each end by dropping the process, and
 * seedCandidates() writes to SQLite directly, only while no process is held.
 */
#include "tests/util/TestServer.h"
#include "tests/util/DieWithTest.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpSocket>
#include <QThread>

#include <sqlite3.h>

#include <csignal>

#include <signal.h>

namespace {
constexpr int StartTimeoutMs = 15000;
} // namespace

// Defaults go in first and the loop below overwrites them, since QMap::insert replaces an existing
// key.
TestServer::TestServer(QMap<QString, QString> extraSettings)
{
    m_settings.insert(QStringLiteral("calendar/registrationDeadline"), QStringLiteral("2100-01-01T00:00:00"));
    m_settings.insert(QStringLiteral("calendar/scoreStart"), QStringLiteral("2000-01-01T00:00:00"));
    // Most tests register only what they are about.
    m_settings.insert(QStringLiteral("rules/requiredFields"), QStringLiteral("KH"));
    // Plain HTTP on loopback unless a test asks for TLS.
    m_settings.insert(QStringLiteral("tls/enabled"), QStringLiteral("false"));
    for (auto it = extraSettings.cbegin(); it != extraSettings.cend(); ++it)
        m_settings.insert(it.key(), it.value());
    // The web front, when a test turns it on, on a free port of its own.
    if (!m_settings.contains(QStringLiteral("web/port")))
        m_settings.insert(QStringLiteral("web/port"), QStringLiteral("0"));
    // A fresh password per fixture: nothing built in.
    const quint64 a = QRandomGenerator::system()->generate64();
    const quint64 b = QRandomGenerator::system()->generate64();
    // The password is two 64-bit random numbers in base 36, joined by a hyphen.
    m_password = QString::number(a, 36) + QLatin1Char('-') + QString::number(b, 36);
}

TestServer::~TestServer()
{
    stop();
}

// The environment variable wins over the build-time path, which in turn wins over a bare name
// looked up on the PATH.
QString TestServer::serverExecutable()
{
    // A bench may measure another build of the server against this one.
    if (const QByteArray other = qgetenv("TALENTREG_SERVER_EXE"); !other.isEmpty())
        return QString::fromLocal8Bit(other);
#ifdef TALENTREG_SERVER_EXE
    return QStringLiteral(TALENTREG_SERVER_EXE);
#else
    return QStringLiteral("talentreg-server");
#endif
}

QString TestServer::dir() const
{
    return m_dir.path();
}

QString TestServer::configPath() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("talentreg-server.ini"));
}

bool TestServer::tls() const
{
    const QString value = m_settings.value(QStringLiteral("tls/enabled")).trimmed().toLower();
    return value == QLatin1String("true") || value == QLatin1String("1");
}

QString TestServer::certificatePath() const
{
    const QString configured = m_settings.value(QStringLiteral("tls/certificate"));
    // absoluteFilePath keeps an absolute configured path as it is and resolves a relative one
    // against the folder.
    return QDir(m_dir.path())
        .absoluteFilePath(configured.isEmpty() ? QStringLiteral("talentreg-server.crt") : configured);
}

QString TestServer::databasePath() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("talentreg.sqlite"));
}

bool TestServer::prepare()
{
    // Runs once per fixture, although start() and addStaff() may both call it.
    if (m_prepared)
        return true;
    if (!m_dir.isValid()) {
        qWarning("TestServer: no temporary folder");
        return false;
    }
    {
        // The block ends the QSettings object's life once sync() has written the file, before any
        // child process reads it.
        QSettings ini(configPath(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("server/listen"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("server/port"), 0);
        ini.setValue(QStringLiteral("server/database"), QStringLiteral("talentreg.sqlite"));
        for (auto it = m_settings.cbegin(); it != m_settings.cend(); ++it) {
            // Null values stay out of the file, so the server falls back on its own default.
            if (!it.value().isNull())
                ini.setValue(it.key(), it.value());
        }
        ini.sync();
    }
    QProcess setPassword;
    dieWithTest(setPassword);
    setPassword.start(serverExecutable(), {QStringLiteral("set-password"), QStringLiteral("--config"),
                                           configPath(), QStringLiteral("--user"), m_user});
    if (!setPassword.waitForStarted(StartTimeoutMs)) {
        qWarning("TestServer: cannot run %s", qPrintable(serverExecutable()));
        return false;
    }
    // The password goes over stdin with a trailing newline; closing the channel gives the child
    // its end of input.
    setPassword.write((m_password + QLatin1Char('\n')).toUtf8());
    setPassword.closeWriteChannel();
    if (!setPassword.waitForFinished(StartTimeoutMs) || setPassword.exitCode() != 0) {
        qWarning("TestServer: set-password failed: %s", setPassword.readAllStandardError().constData());
        return false;
    }
    // Only full success marks the folder as prepared, so after a failure the next call tries
    // again.
    m_prepared = true;
    return true;
}

bool TestServer::addStaff(const QString& name, const QString& password)
{
    if (!prepare())
        return false;
    QProcess add;
    dieWithTest(add);
    add.start(serverExecutable(),
              {QStringLiteral("add-staff"), name, QStringLiteral("--config"), configPath()});
    if (!add.waitForStarted(StartTimeoutMs))
        return false;
    add.write((password + QLatin1Char('\n')).toUtf8());
    add.closeWriteChannel();
    if (!add.waitForFinished(StartTimeoutMs) || add.exitCode() != 0) {
        qWarning("TestServer: add-staff failed: %s", add.readAllStandardError().constData());
        return false;
    }
    return true;
}

bool TestServer::start()
{
    // A held process counts as started, whether or not it is still running.
    if (m_process)
        return true;
    if (!prepare())
        return false;
    m_process = std::make_unique<QProcess>();
    // The server's complaints show up in the test's output as they happen.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dieWithTest(*m_process);
    m_process->start(serverExecutable(), {QStringLiteral("serve"), QStringLiteral("--config"), configPath()});
    if (!m_process->waitForStarted(StartTimeoutMs)) {
        qWarning("TestServer: cannot start %s", qPrintable(serverExecutable()));
        m_process.reset();
        return false;
    }
    // The start-up line comes once the socket is bound, so connections are accepted from then on.
    static const QRegularExpression started(QStringLiteral("端口 (\\d+)"));
    // Printed before the start-up line.
    static const QRegularExpression pinned(QStringLiteral("SHA-256 指纹：([0-9A-F:]+)"));
    QByteArray output;
    QDeadlineTimer deadline(StartTimeoutMs);
    while (!deadline.hasExpired()) {
        // Polls in 100 ms steps; a process that has ended breaks out at once instead of waiting
        // out the deadline.
        if (m_process->state() != QProcess::Running || !m_process->waitForReadyRead(100)) {
            if (m_process->state() != QProcess::Running)
                break;
            continue;
        }
        // Output is kept whole and matched again each time, since the start-up line may arrive in
        // pieces.
        output += m_process->readAllStandardOutput();
        const auto m = started.match(QString::fromUtf8(output));
        if (m.hasMatch()) {
            m_port = quint16(m.captured(1).toUInt());
            m_fingerprint = pinned.match(QString::fromUtf8(output)).captured(1);
            static const QRegularExpression web(QStringLiteral("网上报名 https://[^ ]*:(\\d+)/"));
            // Without the web line the capture is empty, which converts to port 0.
            m_webPort = quint16(web.match(QString::fromUtf8(output)).captured(1).toUInt());
            // With TLS on, a start without a printed fingerprint counts as a failure.
            if (tls() && m_fingerprint.isEmpty())
                break;
            QTcpSocket probe;
            // The connection check confirms that the port really accepts before start() reports
            // success.
            probe.connectToHost(host(), m_port);
            if (!probe.waitForConnected(StartTimeoutMs))
                break;
            // A restart after stop() or kill() comes back on the same port.
            QSettings ini(configPath(), QSettings::IniFormat);
            // Only ports still at 0 are written, so a port the test chose stays as it is and the
            // first free port found becomes fixed.
            if (ini.value(QStringLiteral("server/port")).toInt() == 0)
                ini.setValue(QStringLiteral("server/port"), m_port);
            if (m_webPort && ini.value(QStringLiteral("web/port")).toInt() == 0)
                ini.setValue(QStringLiteral("web/port"), m_webPort);
            return true;
        }
    }
    qWarning("TestServer: the server did not start: %s", output.constData());
    // A failed start leaves no process behind.
    kill();
    return false;
}

void TestServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // SIGTERM with 10 seconds to shut down, then SIGKILL with another 5.
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    // Dropping the process makes pid() return 0 and lets start() launch a new one.
    m_process.reset();
}

void TestServer::kill()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

qint64 TestServer::pid() const
{
    return m_process ? m_process->processId() : 0;
}

bool TestServer::waitForExit(int ms, int* exitCode)
{
    if (!m_process)
        return true;
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(ms))
        return false;
    if (exitCode)
        *exitCode = m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    m_process.reset();
    return true;
}

bool TestServer::pause(bool paused)
{
    // As a hung server: the kernel still completes connections, the process answers nothing.
    if (!m_process || m_process->state() != QProcess::Running ||
        ::kill(pid_t(m_process->processId()), paused ? SIGSTOP : SIGCONT) != 0)
        return false;
    if (!paused)
        return true;
    // A stop takes hold thread by thread, once the thread that took the signal runs; on a busy
    // computer another thread could meanwhile still accept and answer a connection.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(m_process->processId()));
    QDeadlineTimer deadline(StartTimeoutMs);
    while (!deadline.hasExpired()) {
        bool allStopped = true;
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
            // A thread that ended between the listing and the open is skipped.
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (name) S ...": the state follows the name's closing parenthesis.
            const QByteArray line = stat.readAll();
            // The search runs from the end because the name in parentheses may itself contain ')';
            // 'T' is the stopped state.
            const int close = line.lastIndexOf(')');
            if (close < 0 || close + 2 >= line.size() || line[close + 2] != 'T') {
                allStopped = false;
                break;
            }
        }
        if (allStopped)
            return true;
        // Checks again every 5 ms, for up to 15 seconds.
        QThread::msleep(5);
    }
    return false;
}

namespace {
// The candidate table's columns that a seed may fill; anything else is a fault of the test.
const QStringList SeedColumns = {
    QStringLiteral("KH"),      QStringLiteral("sfz"),    QStringLiteral("studentname"),
    QStringLiteral("school"),  QStringLiteral("tel"),    QStringLiteral("addr"),
    QStringLiteral("zhuanye"), QStringLiteral("ceshih"), QStringLiteral("sex"),
    QStringLiteral("kc"),      QStringLiteral("zkcj"),   QStringLiteral("ceshihege"),
    QStringLiteral("photo"),
};

// Closes the connection on every return. A return with the transaction still open therefore rolls
// it back, so a failed seed writes none of its rows.
struct Db
{
    sqlite3* handle = nullptr;
    ~Db() { sqlite3_close(handle); }
    bool exec(const char* sql) { return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

// Finalises the statement on every return path.
struct Stmt
{
    sqlite3_stmt* handle = nullptr;
    ~Stmt() { sqlite3_finalize(handle); }
};

bool bindText(sqlite3_stmt* s, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the text, since utf8 is gone when this function returns.
    return sqlite3_bind_text(s, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}
} // namespace

bool TestServer::seedCandidates(const QList<QVariantMap>& rows)
{
    // The database is written behind the server's back, so no server process may be using the
    // file.
    if (m_process) {
        qWarning("TestServer: seed while the server runs");
        return false;
    }
    // The first call starts and stops the server once, so that the server creates the database and
    // its tables.
    if (!QFile::exists(databasePath())) {
        if (!start())
            return false;
        stop();
    }
    Db db;
    if (sqlite3_open_v2(QFile::encodeName(databasePath()).constData(), &db.handle, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK) {
        qWarning("TestServer: cannot open %s", qPrintable(databasePath()));
        return false;
    }
    if (!db.exec("BEGIN"))
        return false;
    int photoNumber = 0;
    for (const QVariantMap& row : rows) {
        QStringList columns;
        for (auto it = row.cbegin(); it != row.cend(); ++it) {
            // Column names go into the SQL text as they are, so each one must come from
            // SeedColumns.
            if (!SeedColumns.contains(it.key())) {
                qWarning("TestServer: no column %s", qPrintable(it.key()));
                return false;
            }
            columns << it.key();
        }
        QStringList places;
        // Numbered placeholders ?1 to ?n, in the order of `columns`.
        for (int i = 1; i <= columns.size(); ++i)
            places << QStringLiteral("?%1").arg(i);
        const QByteArray sql = QStringLiteral("INSERT INTO candidates (%1) VALUES (%2)")
                                   .arg(columns.join(QLatin1Char(',')), places.join(QLatin1Char(',')))
                                   .toUtf8();
        Stmt insert;
        if (sqlite3_prepare_v2(db.handle, sql.constData(), -1, &insert.handle, nullptr) != SQLITE_OK)
            return false;
        for (int i = 0; i < columns.size(); ++i) {
            const QVariant value = row.value(columns[i]);
            bool bound = true;
            // A null QVariant becomes SQL NULL in any column, photo included.
            if (value.isNull()) {
                bound = sqlite3_bind_null(insert.handle, i + 1) == SQLITE_OK;
            } else if (columns[i] == QLatin1String("photo")) {
                // Keys are counted across the whole call: seed-1, seed-2 and so on. The
                // candidate's photo column gets the key, and the bytes go into the photos table,
                // always labelled image/png.
                const QString key = QStringLiteral("seed-%1").arg(++photoNumber);
                const QByteArray bytes = value.toByteArray();
                Stmt picture;
                bound = bindText(insert.handle, i + 1, key) &&
                        sqlite3_prepare_v2(db.handle,
                                           "INSERT INTO photos (photo_key, mime, data) VALUES (?1, ?2, ?3)",
                                           -1, &picture.handle, nullptr) == SQLITE_OK &&
                        bindText(picture.handle, 1, key) &&
                        bindText(picture.handle, 2, QStringLiteral("image/png")) &&
                        sqlite3_bind_blob(picture.handle, 3, bytes.constData(), int(bytes.size()),
                                          SQLITE_TRANSIENT) == SQLITE_OK &&
                        sqlite3_step(picture.handle) == SQLITE_DONE;
            } else {
                bound = bindText(insert.handle, i + 1, value.toString());
            }
            if (!bound)
                return false;
        }
        if (sqlite3_step(insert.handle) != SQLITE_DONE) {
            qWarning("TestServer: seed failed: %s", sqlite3_errmsg(db.handle));
            return false;
        }
    }
    // The rows become visible only here; every earlier return leaves the transaction uncommitted.
    return db.exec("COMMIT");
}
