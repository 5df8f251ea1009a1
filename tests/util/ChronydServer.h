/*
 * Runs a real chronyd for tests, serving on a loopback UDP port picked at start. start() works
 * through a fixed order: it checks the temporary folder, picks a port, prepares a state folder and
 * a config file that name that port, launches chronyd in the foreground, then polls it with small
 * UDP requests until one is answered. m_dir holds the config, drift and pid files, m_port is
 * shared between the config and port(), and m_process owns the child. stop() also runs from the
 * destructor.
 */
#pragma once

#include "tests/util/DieWithTest.h"
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

// A real chronyd serving its own clock on 127.0.0.1 at stratum 10. Always started with -x,
// so it never touches the computer's clock. Stopped by its own process id on destruction.
class ChronydServer
{
public:
    ChronydServer() = default;
    ChronydServer(const ChronydServer&) = delete;
    ChronydServer& operator=(const ChronydServer&) = delete;
    ~ChronydServer() { stop(); }

    // Empty when chrony is not installed.
    static QString executable()
    {
        // Looks on PATH first, then in the sbin folders, which a normal user's PATH may lack.
        QString exe = QStandardPaths::findExecutable(QStringLiteral("chronyd"));
        if (exe.isEmpty())
            exe = QStandardPaths::findExecutable(QStringLiteral("chronyd"),
                                                 {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        return exe;
    }

    // Starts it and waits until it answers; on failure says why in error.
    bool start(QString* error)
    {
        if (!m_dir.isValid())
            return fail(error, QStringLiteral("no temporary folder"));
        // Binds port 0 on loopback to let the system pick a free port, then releases it so chronyd
        // can bind it.
        m_port = freeUdpPort();
        if (m_port == 0)
            return fail(error, QStringLiteral("no free UDP port"));

        bool root = false;
#ifndef Q_OS_WIN
        // Only non-Windows systems check the effective user; elsewhere root stays false.
        root = geteuid() == 0;
#endif
        // As root chronyd drops to its own user, which must reach the drift file's folder.
        const QString state = m_dir.filePath(QStringLiteral("state"));
        QDir().mkpath(state);
        if (root) {
            // Others may only traverse the temporary folder, but the state folder is open to all,
            // so chronyd's own user can write the drift file there.
            QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                    QFile::ExeGroup | QFile::ExeOther);
            QFile::setPermissions(state, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                             QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
        }

        const QString conf = m_dir.filePath(QStringLiteral("chrony.conf"));
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
            return fail(error, QStringLiteral("cannot write ") + conf);
        // After .arg(m_port) fills %1, the two-string arg fills %2 with the state folder and %3
        // with the temporary folder. cmdport 0 turns off the UDP command port.
        file.write(QStringLiteral("port %1\n"
                                  "bindaddress 127.0.0.1\n"
                                  "allow 127.0.0.1\n"
                                  "local stratum 10\n"
                                  "cmdport 0\n"
                                  "bindcmdaddress /\n"
                                  "driftfile %2/drift\n"
                                  "pidfile %3/chronyd.pid\n")
                       .arg(m_port)
                       .arg(state, m_dir.path())
                       .toUtf8());
        file.close();

        // -d keeps chronyd in the foreground so QProcess tracks it and its log lands in the merged
        // output; -U lets it run when not started as root.
        QStringList args{QStringLiteral("-x"), QStringLiteral("-d"), QStringLiteral("-f"), conf};
        if (!root)
            args.append(QStringLiteral("-U"));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Ties the child's life to the test process, so a crashed test does not leave chronyd
        // running.
        dieWithTest(m_process);
        m_process.start(executable(), args);
        if (!m_process.waitForStarted(5000))
            return fail(error, QStringLiteral("chronyd did not start: ") + m_process.errorString());

        // Each probe waits up to 300 ms, so the loop does not spin; checking the state first means
        // a chronyd that exits early is reported with its own output rather than after the full 15
        // seconds.
        const QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            if (m_process.state() != QProcess::Running)
                return fail(error,
                            QStringLiteral("chronyd ended: ") + QString::fromLocal8Bit(m_process.readAll()));
            if (answers())
                return true;
        }
        return fail(error, QStringLiteral("chronyd does not answer: ") +
                               QString::fromLocal8Bit(m_process.readAll()));
    }

    quint16 port() const
    {
        return m_port;
    }

    void stop()
    {
        // Returns at once when never started or already stopped, so the destructor may call it
        // after an explicit stop().
        if (m_process.state() == QProcess::NotRunning)
            return;
        // Asks politely first and kills only if chronyd is still running after 5 seconds.
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    static quint16 freeUdpPort()
    {
        QUdpSocket probe;
        // Gives 0 when binding fails, which start() treats as failure.
        return probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : 0;
    }

    bool answers() const
    {
        QUdpSocket socket;
        if (!socket.bind(QHostAddress::LocalHost, 0))
            return false;
        // Any reply of at least 48 bytes within 300 ms counts as an answer; silence, a shorter
        // reply or a failed bind gives false.
        QByteArray request(48, '\0');
        request[0] = char(0x1B);
        socket.writeDatagram(request, QHostAddress::LocalHost, m_port);
        return socket.waitForReadyRead(300) && socket.pendingDatagramSize() >= 48;
    }

    static bool fail(QString* error, const QString& why)
    {
        // error may be null; returning false lets callers write return fail(...).
        if (error)
            *error = why;
        return false;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
