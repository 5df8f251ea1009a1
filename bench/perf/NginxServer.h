#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Debian's nginx serving one file over TLS at one path, on a free port of 127.0.0.1, with every
// file of its own in a temporary folder: the reference for serving the same bytes.
class NginxServer
{
public:
    NginxServer() = default;
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool start(const QString& certificate, const QString& privateKey, const QString& path,
               const QByteArray& body, QString* error);
    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};
