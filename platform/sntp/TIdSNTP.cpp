#include "TIdSNTP.h"

#include "Clock.h"
#include "Config.h"
#include "Exception.h"
#include "OsClockSetter.h"

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QtEndian>

#include <algorithm>

namespace {
constexpr int PacketSize = 48;
constexpr quint8 ClientRequestHeader = 0x1B; // LI 0, version 3, mode 3 (client)
constexpr int ModeServer = 4;
constexpr int LeapAlarm = 3;
constexpr int OriginateOffset = 24;
constexpr int TransmitOffset = 40;
// Seconds from the NTP epoch (1900-01-01 UTC) to the Unix epoch.
constexpr qint64 NtpToUnixSeconds = 2208988800LL;
constexpr qint64 EraSeconds = 0x100000000LL;
// Below the clock's millisecond: these fraction bits carry no time and can carry a nonce.
constexpr quint32 SubMillisecondMask = (1u << 22) - 1;

quint64 toNtpTimestamp(qint64 unixMs)
{
    qint64 secs = unixMs / 1000;
    qint64 ms = unixMs % 1000;
    if (ms < 0) {
        secs -= 1;
        ms += 1000;
    }
    // Truncation to 32 bits is the era wrap; the reader recovers the era.
    const auto ntpSecs = quint32(quint64(secs + NtpToUnixSeconds));
    const auto fraction = quint32((quint64(ms) << 32) / 1000);
    return (quint64(ntpSecs) << 32) | fraction;
}

qint64 fromNtpTimestamp(quint64 ts)
{
    const auto secs = quint32(ts >> 32);
    const auto fraction = quint32(ts);
    qint64 unixSecs = qint64(secs) - NtpToUnixSeconds;
    // RFC 4330 section 3: with the top bit clear the time lies in era 1, counted from
    // 2036-02-07 06:28:16 UTC.
    if ((secs & 0x80000000u) == 0)
        unixSecs += EraSeconds;
    return unixSecs * 1000 + qint64((quint64(fraction) * 1000) >> 32);
}

QHostAddress resolve(const QString& host)
{
    if (host.trimmed().isEmpty())
        throw Exception(QStringLiteral("没有设置时间服务器的主机名。"));
    const QHostInfo info = QHostInfo::fromName(host);
    const QList<QHostAddress> addresses = info.addresses();
    if (info.error() != QHostInfo::NoError || addresses.isEmpty())
        throw Exception(QStringLiteral("无法解析时间服务器的主机名“%1”：%2").arg(host, info.errorString()));
    // IPv4 first: an IPv6 address is often listed where no IPv6 route exists.
    const auto v4 = std::find_if(addresses.cbegin(), addresses.cend(), [](const QHostAddress& a) {
        return a.protocol() == QAbstractSocket::IPv4Protocol;
    });
    return v4 != addresses.cend() ? *v4 : addresses.first();
}
} // namespace

TIdSNTP::TIdSNTP(QObject* parent) : QObject(parent), m_osClock(std::make_unique<OsClockSetter>())
{
    m_clockSetter = m_osClock.get();
    const Config* config = Config::instance();
    m_host = config->get(Config::TimeServerHost).toString();
    m_port = quint16(config->get(Config::TimeServerPort).toUInt());
    setReceiveTimeout(config->get(Config::TimeServerTimeoutMs).toInt());
    m_clockSettingEnabled = config->get(Config::TimeServerSetClock).toBool();
}

TIdSNTP::~TIdSNTP() = default;

void TIdSNTP::setReceiveTimeout(int ms)
{
    m_timeoutMs = ms <= 0 ? DefaultReceiveTimeoutMs : std::min(ms, MaxReceiveTimeoutMs);
}

void TIdSNTP::setClockSetter(SystemClockSetter* setter)
{
    m_clockSetter = setter ? setter : m_osClock.get();
}

bool TIdSNTP::SyncTime()
{
    const std::optional<QDateTime> serverTime = exchange();
    if (!serverTime || !m_clockSettingEnabled)
        return false;
    return m_clockSetter->setSystemTime(*serverTime);
}

QDateTime TIdSNTP::DateTime()
{
    const std::optional<QDateTime> serverTime = exchange();
    return serverTime ? serverTime->toLocalTime() : QDateTime();
}

std::optional<QDateTime> TIdSNTP::exchange()
{
    const QHostAddress server = resolve(m_host);

    QUdpSocket socket;
    const bool v6 = server.protocol() == QAbstractSocket::IPv6Protocol;
    if (!socket.bind(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0))
        throw Exception(QStringLiteral("无法打开与时间服务器通信的端口：%1").arg(socket.errorString()));

    // The local clock as transmit timestamp, its unused sub-millisecond bits random, so a
    // forger cannot predict the originate timestamp the answer must echo.
    const quint64 transmit = toNtpTimestamp(Clock::currentMSecsSinceEpoch()) |
                             (QRandomGenerator::system()->generate() & SubMillisecondMask);
    QByteArray request(PacketSize, '\0');
    request[0] = char(ClientRequestHeader);
    qToBigEndian(transmit, request.data() + TransmitOffset);

    if (socket.writeDatagram(request, server, m_port) != PacketSize)
        throw Exception(QStringLiteral("无法向时间服务器“%1”发送请求：%2").arg(m_host, socket.errorString()));

    const QDeadlineTimer deadline(m_timeoutMs);
    for (;;) {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            const QByteArray data = datagram.data();
            if (!datagram.senderAddress().isEqual(server, QHostAddress::ConvertV4MappedToIPv4) ||
                datagram.senderPort() != int(m_port) || data.size() < PacketSize)
                continue;
            const auto* p = reinterpret_cast<const uchar*>(data.constData());
            if ((p[0] & 0x07) != ModeServer || qFromBigEndian<quint64>(p + OriginateOffset) != transmit)
                continue;

            // The answer to our request decides.
            const int leap = p[0] >> 6;
            const int stratum = p[1];
            const quint64 serverTransmit = qFromBigEndian<quint64>(p + TransmitOffset);
            if (leap == LeapAlarm || stratum < 1 || stratum > 15 || serverTransmit == 0)
                return std::nullopt;
            return QDateTime::fromMSecsSinceEpoch(fromNtpTimestamp(serverTransmit), Qt::UTC);
        }
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return std::nullopt;
    }
}
