#include "platform/sntp/TIdSNTP.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "platform/core/Config.h"
#include "platform/sntp/OsClockSetter.h"
#include "platform/sntp/SntpReply.h"

#include <QDeadlineTimer>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>

#include <algorithm>

namespace {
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

    // The local clock as transmit timestamp, a random point within its millisecond, so a
    // forger cannot predict the originate timestamp the answer must echo. Adding (not OR-ing
    // into the fraction's low bits, most of which are already set) keeps all ~22 bits random;
    // the differences are taken modulo 2^64, so a second or era boundary needs no care.
    const qint64 nowMs = Clock::currentMSecsSinceEpoch();
    const quint64 millisecondStart = SntpReply::toNtpTimestamp(nowMs);
    const auto millisecondSpan = quint32(SntpReply::toNtpTimestamp(nowMs + 1) - millisecondStart);
    const quint64 transmit = millisecondStart + QRandomGenerator::system()->bounded(millisecondSpan);
    if (socket.writeDatagram(SntpReply::request(transmit), server, m_port) != SntpReply::PacketSize)
        throw Exception(QStringLiteral("无法向时间服务器“%1”发送请求：%2").arg(m_host, socket.errorString()));

    const QDeadlineTimer deadline(m_timeoutMs);
    for (;;) {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            const QByteArray data = datagram.data();
            if (!datagram.senderAddress().isEqual(server, QHostAddress::ConvertV4MappedToIPv4) ||
                datagram.senderPort() != int(m_port))
                continue;
            // The answer to our request decides.
            const SntpReply::Verdict verdict = SntpReply::read(data, transmit);
            if (verdict.kind == SntpReply::Kind::NotOurs)
                continue;
            if (verdict.kind == SntpReply::Kind::Unusable)
                return std::nullopt;
            return QDateTime::fromMSecsSinceEpoch(verdict.unixMs, Qt::UTC);
        }
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return std::nullopt;
    }
}
