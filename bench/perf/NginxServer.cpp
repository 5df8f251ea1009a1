/*
 * Runs nginx as a reference HTTPS server that answers one exact path with a fixed body. Everything
 * it needs sits in the object's own directory: the body file, copies of the key and certificate,
 * the config, the logs and the temp paths. start writes these files, picks a port, launches nginx
 * in the foreground and polls the port until it accepts connections. The destructor stops the
 * process if it is still running; port() is meaningful only after start has returned true.
 */
#include "bench/perf/NginxServer.h"

#include "tests/util/DieWithTest.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

NginxServer::~NginxServer()
{
    // terminate asks nginx to exit, and kill follows only when it has not done so within 10 s.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000))
            m_process->kill();
        // This last wait collects the killed process before the QProcess is destroyed.
        m_process->waitForFinished(2000);
    }
}

bool NginxServer::start(const QString& certificate, const QString& privateKey, const QString& path,
                        const QByteArray& body, QString* error)
{
    // The directory serves as nginx's prefix, document root and home for every path in the config.
    const QString root = m_dir.path();
    QFile file(m_dir.filePath(QStringLiteral("body")));
    // A short write counts as failure, so nginx never serves a truncated body.
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size()) {
        *error = QStringLiteral("cannot write the body file");
        return false;
    }
    file.close();
    // A port that was free a moment ago.
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            *error = QStringLiteral("no free port");
            return false;
        }
        // The probe closes at the end of this scope, releasing the port for nginx to bind.
        m_port = probe.serverPort();
    }
    // Its own key copy: the workers may run as another user when started by root.
    QFile::copy(privateKey, m_dir.filePath(QStringLiteral("key.pem")));
    QFile::copy(certificate, m_dir.filePath(QStringLiteral("cert.pem")));
    // Under root the workers are told to run as root too, so they can read the copied key.
    const QString user = ::geteuid() == 0 ? QStringLiteral("user root;\n") : QString();
    // With "daemon off" nginx stays the QProcess child, so its state can be polled and it can be
    // terminated. The pid file, error log and temp paths all point inside the directory, so no
    // system paths are needed. %1 is the directory, %2 the port and %3 the exact location served.
    const QString conf = user + QStringLiteral("worker_processes auto;\n"
                                               "daemon off;\n"
                                               "pid %1/nginx.pid;\n"
                                               "error_log %1/error.log;\n"
                                               "events { worker_connections 512; }\n"
                                               "http {\n"
                                               "  access_log off;\n"
                                               "  client_body_temp_path %1/body-temp;\n"
                                               "  proxy_temp_path %1/proxy-temp;\n"
                                               "  fastcgi_temp_path %1/fastcgi-temp;\n"
                                               "  uwsgi_temp_path %1/uwsgi-temp;\n"
                                               "  scgi_temp_path %1/scgi-temp;\n"
                                               "  server {\n"
                                               "    listen 127.0.0.1:%2 ssl;\n"
                                               "    ssl_certificate %1/cert.pem;\n"
                                               "    ssl_certificate_key %1/key.pem;\n"
                                               "    root %1;\n"
                                               "    location = %3 {\n"
                                               "      default_type application/vnd.talentreg.rowset;\n"
                                               "      add_header Cache-Control no-store;\n"
                                               // A file, whatever the path looks like (\"/\" too).
                                               "      try_files /body =404;\n"
                                               "    }\n"
                                               "  }\n"
                                               "}\n")
                                    .arg(root)
                                    .arg(m_port)
                                    .arg(path);
    QFile confFile(m_dir.filePath(QStringLiteral("nginx.conf")));
    if (!confFile.open(QIODevice::WriteOnly) || confFile.write(conf.toUtf8()) < 0) {
        *error = QStringLiteral("cannot write nginx.conf");
        return false;
    }
    confFile.close();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("stdout.log")));
    dieWithTest(*m_process);
    // -e directs start-up errors to the directory's log before the config is read, and -p sets the
    // prefix.
    m_process->start(QStringLiteral("nginx"),
                     {QStringLiteral("-e"), m_dir.filePath(QStringLiteral("error.log")), QStringLiteral("-p"),
                      root, QStringLiteral("-c"), confFile.fileName()});
    // waitForStarted only confirms that the program was launched, not that it is listening.
    if (!m_process->waitForStarted(10000)) {
        *error = QStringLiteral("cannot run nginx (Debian package nginx)");
        return false;
    }
    QDeadlineTimer deadline(10000);
    // Each connection attempt waits up to 500 ms with a 50 ms pause between attempts; polling
    // stops early when nginx exits and gives up after 10 s.
    while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(500))
            return true;
        QThread::msleep(50);
    }
    // The error log is returned in the message because nginx's start-up failures are recorded
    // there.
    QFile log(m_dir.filePath(QStringLiteral("error.log")));
    log.open(QIODevice::ReadOnly);
    *error = QStringLiteral("nginx did not start: %1").arg(QString::fromLocal8Bit(log.readAll()));
    return false;
}
