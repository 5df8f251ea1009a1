/*
 * Runs scripts/web-cluster.sh as a child process and learns the cluster it built from the script's
 * standard output. start waits for the ready line, then uses regular expressions to take the
 * folder, PostgreSQL's pid and connection string, nginx's pid, port and certificate, and one pid
 * and web port per server. stop and the destructor end the script. Pids and ports are only
 * meaningful after start returns true.
 */
#include "bench/web/WebCluster.h"

#include "tests/util/DieWithTest.h"
#include "tests/util/TestServer.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>

WebCluster::~WebCluster()
{
    stop();
}

QString WebCluster::script()
{
    // TALENTREG_SOURCE_DIR is a string macro joined at compile time with the script's relative
    // path.
    return QStringLiteral(TALENTREG_SOURCE_DIR "/scripts/web-cluster.sh");
}

bool WebCluster::start(int servers, const QStringList& settings, QString* error)
{
    QStringList args{QStringLiteral("--servers"), QString::number(servers)};
    for (const QString& s : settings)
        args << QStringLiteral("--set") << s;
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALENTREG_SERVER_EXE"), TestServer::serverExecutable());
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dieWithTest(*m_process);
    m_process->start(script(), args);
    m_process->waitForStarted(10000);
    QByteArray out;
    QDeadlineTimer deadline(120000);
    // Reads stdout in waits of 200 ms until the ready line appears, failing after 120 s or when
    // the script is no longer running. The error then quotes all the output so far.
    while (!out.contains("web-cluster: ready\n")) {
        if (deadline.hasExpired() || m_process->state() != QProcess::Running) {
            *error = QStringLiteral("the cluster did not start (%1, exit %2): %3")
                         .arg(m_process->errorString())
                         .arg(m_process->exitCode())
                         .arg(QString::fromUtf8(out + m_process->readAllStandardOutput()));
            return false;
        }
        m_process->waitForReadyRead(200);
        out += m_process->readAllStandardOutput();
    }
    const QString text = QString::fromUtf8(out);
    const auto one = [&text](const char* pattern) {
        return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::MultilineOption)
            .match(text);
    };
    m_dir = one("^web-cluster: dir (.+)$").captured(1);
    const auto pg = one("^web-cluster: postgresql (\\d+) port \\d+ connection \"(.+)\"$");
    m_postgresPid = pg.captured(1).toLongLong();
    m_connection = pg.captured(2);
    const auto nginx =
        one("^web-cluster: nginx pid (\\d+) url https://127\\.0\\.0\\.1:(\\d+)/ certificate (\\S+)$");
    m_nginxPid = nginx.captured(1).toLongLong();
    m_port = quint16(nginx.captured(2).toUInt());
    m_certificate = nginx.captured(3);
    static const QRegularExpression server(QStringLiteral("^web-cluster: server \\d+ pid (\\d+) web (\\d+) "),
                                           QRegularExpression::MultilineOption);
    for (auto it = server.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        m_serverPids.push_back(m.captured(1).toLongLong());
        m_serverPorts.push_back(quint16(m.captured(2).toUInt()));
    }
    // True only with a nonzero nginx port, a PostgreSQL pid and exactly one server line per
    // requested server. On false the script is left running until stop.
    return m_port && m_postgresPid && int(m_serverPids.size()) == servers;
}

void WebCluster::stop()
{
    if (!m_process)
        return;
    // Closing the script's standard input comes first, with up to 60 s to finish; only then is it
    // terminated and given another 30 s.
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(60000)) {
        m_process->terminate();
        m_process->waitForFinished(30000);
    }
    m_process.reset();
    m_serverPids.clear();
    m_serverPorts.clear();
}
