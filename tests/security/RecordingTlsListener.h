/*
 * Runs an OpenSSL TLS server on a background thread, bound to a loopback port the kernel picks,
 * and keeps counts and bytes that the test thread can read. The constructor loads the certificate
 * and key, binds, and starts run(), which accepts one connection at a time and hands each to
 * serve(). m_mutex guards every field the two threads share, and m_changed wakes connectionsSoFar
 * when a connection's peer port is recorded. Check isValid after construction, because if any
 * setup step fails the port stays 0 and no thread runs.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTcpSocket>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A stand-in server on 127.0.0.1: completes TLS handshakes with the certificate it is given,
// records every byte a client sends afterwards and answers 404. It shows what a client sent
// to a peer it ought to have refused. One connection at a time, in the order they came.
class RecordingTlsListener
{
public:
    RecordingTlsListener(const QString& certificateFile, const QString& keyFile)
    {
        m_context = SSL_CTX_new(TLS_server_method());
        // Any failure here or below returns with m_port still 0, so isValid is false and the
        // destructor finds no thread to join.
        if (!m_context ||
            SSL_CTX_use_certificate_chain_file(m_context, QFile::encodeName(certificateFile).constData()) !=
                1 ||
            SSL_CTX_use_PrivateKey_file(m_context, QFile::encodeName(keyFile).constData(),
                                        SSL_FILETYPE_PEM) != 1)
            return;
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port is left 0, so bind takes a free port and getsockname reads it back.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // A backlog of 16 holds connections that arrive while one is being served.
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_socket, 16) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }

    ~RecordingTlsListener()
    {
        {
            std::lock_guard lock(m_mutex);
            // run sees this within its 50 ms poll, or once the connection it is serving ends.
            m_stop = true;
        }
        if (m_thread.joinable())
            m_thread.join();
        if (m_socket >= 0)
            ::close(m_socket);
        SSL_CTX_free(m_context);
    }

    RecordingTlsListener(const RecordingTlsListener&) = delete;
    RecordingTlsListener& operator=(const RecordingTlsListener&) = delete;

    bool isValid() const { return m_port != 0; }
    quint16 port() const { return m_port; }

    // How many connections came before this call, each dealt with completely. A probe goes
    // through the same queue: once it is accepted, everything before it has been handled.
    int connectionsSoFar()
    {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
        if (!probe.waitForConnected(10000))
            return -1;
        const quint16 probePort = probe.localPort();
        // Hung up at once, so the listener's handshake with it ends at once.
        probe.abort();
        std::unique_lock lock(m_mutex);
        // Peer ports are pushed only after serve returns, so finding the probe's port means every
        // earlier connection is finished.
        const bool seen = m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::find(m_peerPorts.begin(), m_peerPorts.end(), probePort) != m_peerPorts.end();
        });
        if (!seen)
            return -1;
        const int before =
            int(std::find(m_peerPorts.begin(), m_peerPorts.end(), probePort) - m_peerPorts.begin());
        m_probes.push_back(probePort);
        // Earlier probes are not counted: with peers [a, b, p1] the first call returns 2 - 1 + 1 =
        // 2, and with [a, b, p1, c, p2] the second finds p2 at 4, holds two probes and returns 4 -
        // 2 + 1 = 3.
        return before - int(m_probes.size()) + 1;
    }

    int handshakes() const
    {
        std::lock_guard lock(m_mutex);
        return m_handshakes;
    }

    QByteArray received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    void run()
    {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stop)
                    return;
            }
            pollfd ready{m_socket, POLLIN, 0};
            // A 50 ms timeout means the stop flag is checked often even when nobody connects.
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(m_socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            serve(fd);
            ::close(fd);
            {
                std::lock_guard lock(m_mutex);
                // Recorded only after the connection is closed; probe connections are recorded
                // here too.
                m_peerPorts.push_back(ntohs(peer.sin_port));
            }
            m_changed.notify_all();
        }
    }

    void serve(int fd)
    {
        // A client that stalls must not hold the listener for ever.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(m_context);
        SSL_set_fd(ssl, fd);
        // Only a completed handshake is counted and read from.
        if (SSL_accept(ssl) == 1) {
            {
                std::lock_guard lock(m_mutex);
                ++m_handshakes;
            }
            QByteArray got;
            char buffer[4096];
            // Reads until the end of the request headers, a read error or the 5 s timeout; bytes
            // that came in the same read as the blank line are kept, and nothing after that is
            // read.
            while (!got.contains("\r\n\r\n")) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                got.append(buffer, n);
            }
            {
                std::lock_guard lock(m_mutex);
                // Appended even when the headers were cut short, so a partial request still shows.
                m_received += got;
            }
            static const char answer[] =
                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            SSL_write(ssl, answer, int(sizeof answer - 1));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        // Empties this thread's OpenSSL error queue so that one connection's errors do not carry
        // over into the next.
        ERR_clear_error();
    }

    SSL_CTX* m_context = nullptr;
    int m_socket = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    std::vector<quint16> m_peerPorts; // in the order accepted
    // Ports of probes already reported, used to leave them out of later counts.
    std::vector<quint16> m_probes;
    int m_handshakes = 0;
    QByteArray m_received;
};
