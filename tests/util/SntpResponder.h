#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkDatagram>
#include <QSemaphore>
#include <QThread>
#include <QUdpSocket>
#include <QtEndian>

#include <atomic>
#include <functional>

// A scripted time server on 127.0.0.1, on a thread of its own because the client blocks
// the test's thread while it waits. The n-th request is answered by the n-th step of the
// script; requests beyond the script get no answer.
class SntpResponder : public QThread
{
public:
    struct Datagram
    {
        QByteArray data;
        bool fromOtherPort = false; // sent from a second socket, as a forger would
    };
    using Step = std::function<QList<Datagram>(const QByteArray& request)>;

    explicit SntpResponder(QList<Step> script) : m_script(std::move(script))
    {
        start();
        m_ready.acquire();
    }

    ~SntpResponder() override
    {
        m_stop = true;
        wait();
    }

    // 0 when the sockets could not be bound.
    quint16 port() const { return m_port; }

    QList<QByteArray> requests() const
    {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }

    // The same answer for every request.
    static QList<Step> always(const Step& step, int count = 8) { return QList<Step>(count, step); }

    // A sound server answer: LI 0, version 3, mode 4, stratum 2, our transmit time echoed
    // as originate, receive and transmit time the given raw NTP timestamp.
    static QByteArray answer(const QByteArray& request, quint64 serverTransmit)
    {
        QByteArray a(48, '\0');
        a[0] = char((0 << 6) | (3 << 3) | 4);
        a[1] = char(2);
        a[2] = char(6);
        a[3] = char(-20);
        a.replace(12, 4, QByteArray("LOCL"));
        a.replace(24, 8, request.mid(40, 8));
        qToBigEndian(serverTransmit, a.data() + 32);
        qToBigEndian(serverTransmit, a.data() + 40);
        return a;
    }

    // The NTP timestamp of a time in era 0 or 1, millisecond precision.
    static quint64 ntpTimestamp(const QDateTime& t)
    {
        const qint64 ms = t.toMSecsSinceEpoch();
        const auto secs = quint32(quint64(ms / 1000 + 2208988800LL));
        const auto fraction = quint32((quint64(ms % 1000) << 32) / 1000);
        return (quint64(secs) << 32) | fraction;
    }

protected:
    void run() override
    {
        QUdpSocket server;
        QUdpSocket other;
        if (server.bind(QHostAddress::LocalHost, 0) && other.bind(QHostAddress::LocalHost, 0))
            m_port = server.localPort();
        m_ready.release();
        if (m_port == 0)
            return;

        int next = 0;
        while (!m_stop) {
            if (!server.waitForReadyRead(20))
                continue;
            while (server.hasPendingDatagrams()) {
                const QNetworkDatagram request = server.receiveDatagram();
                {
                    QMutexLocker lock(&m_mutex);
                    m_requests.append(request.data());
                }
                if (next >= m_script.size())
                    continue;
                for (const Datagram& out : m_script.at(next++)(request.data()))
                    (out.fromOtherPort ? other : server)
                        .writeDatagram(out.data, request.senderAddress(), quint16(request.senderPort()));
            }
        }
    }

private:
    QList<Step> m_script;
    std::atomic_bool m_stop{false};
    QSemaphore m_ready;
    std::atomic<quint16> m_port{0};
    mutable QMutex m_mutex;
    QList<QByteArray> m_requests;
};
