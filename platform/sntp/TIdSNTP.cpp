#include "platform/sntp/TIdSNTP.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "platform/core/Config.h"
#include "platform/sntp/OsClockSetter.h"
#include "platform/sntp/SntpReply.h"
#include "platform/sntp/UdpExchange.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>

#include <algorithm>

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
    UdpExchange udp(m_host, m_port);

    // The local clock as transmit timestamp, a random point within its millisecond, so a
    // forger cannot predict the originate timestamp the answer must echo. Adding (not OR-ing
    // into the fraction's low bits, most of which are already set) keeps all ~22 bits random;
    // the differences are taken modulo 2^64, so a second or era boundary needs no care.
    const qint64 nowMs = Clock::currentMSecsSinceEpoch();
    const quint64 millisecondStart = SntpReply::toNtpTimestamp(nowMs);
    const auto millisecondSpan = quint32(SntpReply::toNtpTimestamp(nowMs + 1) - millisecondStart);
    const quint64 transmit = millisecondStart + QRandomGenerator::system()->bounded(millisecondSpan);
    udp.send(SntpReply::request(transmit));

    // The answer to our request decides; anything else from the server is passed over.
    std::optional<QDateTime> serverTime;
    udp.receive(QDeadlineTimer(m_timeoutMs), [&serverTime, transmit](const QByteArray& data) {
        const SntpReply::Verdict verdict = SntpReply::read(data, transmit);
        if (verdict.kind == SntpReply::Kind::NotOurs)
            return false;
        if (verdict.kind == SntpReply::Kind::Time)
            serverTime = QDateTime::fromMSecsSinceEpoch(verdict.unixMs, Qt::UTC);
        return true;
    });
    return serverTime;
}
