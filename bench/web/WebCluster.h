#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// scripts/web-cluster.sh for a benchmark: PostgreSQL, N servers and nginx as deployed, on
// 127.0.0.1, dying with the benchmark; stop() ends them and deletes their folder.
class WebCluster
{
public:
    WebCluster() = default;
    ~WebCluster();
    WebCluster(const WebCluster&) = delete;
    WebCluster& operator=(const WebCluster&) = delete;

    // "section/key=value" settings for every server.
    bool start(int servers, const QStringList& settings, QString* error);
    void stop();

    QString dir() const { return m_dir; }
    quint16 port() const { return m_port; } // nginx's
    QString certificate() const { return m_certificate; }
    QString connection() const { return m_connection; } // the database's libpq string
    qint64 postgresPid() const { return m_postgresPid; }
    qint64 nginxPid() const { return m_nginxPid; }
    const std::vector<qint64>& serverPids() const { return m_serverPids; }
    const std::vector<quint16>& serverPorts() const { return m_serverPorts; }

    static QString script();

private:
    std::unique_ptr<QProcess> m_process;
    QString m_dir;
    quint16 m_port = 0;
    QString m_certificate;
    QString m_connection;
    qint64 m_postgresPid = 0;
    qint64 m_nginxPid = 0;
    std::vector<qint64> m_serverPids;
    std::vector<quint16> m_serverPorts;
};
