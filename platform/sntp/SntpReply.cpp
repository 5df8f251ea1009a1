#include "platform/sntp/SntpReply.h"

#include <QtEndian>

namespace SntpReply {

namespace {
constexpr quint8 ClientRequestHeader = 0x1B; // LI 0, version 3, mode 3 (client)
constexpr int ModeServer = 4;
constexpr int LeapAlarm = 3;
constexpr int OriginateOffset = 24;
constexpr int TransmitOffset = 40;
// Seconds from the NTP epoch (1900-01-01 UTC) to the Unix epoch.
constexpr qint64 NtpToUnixSeconds = 2208988800LL;
constexpr qint64 EraSeconds = 0x100000000LL;
} // namespace

QByteArray request(quint64 transmit)
{
    QByteArray packet(PacketSize, '\0');
    packet[0] = char(ClientRequestHeader);
    qToBigEndian(transmit, packet.data() + TransmitOffset);
    return packet;
}

Verdict read(const QByteArray& datagram, quint64 requestTransmit)
{
    if (datagram.size() < PacketSize)
        return {};
    const auto* p = reinterpret_cast<const uchar*>(datagram.constData());
    if ((p[0] & 0x07) != ModeServer || qFromBigEndian<quint64>(p + OriginateOffset) != requestTransmit)
        return {};
    const int leap = p[0] >> 6;
    const int stratum = p[1];
    const quint64 serverTransmit = qFromBigEndian<quint64>(p + TransmitOffset);
    if (leap == LeapAlarm || stratum < 1 || stratum > 15 || serverTransmit == 0)
        return {Kind::Unusable, 0};
    return {Kind::Time, fromNtpTimestamp(serverTransmit)};
}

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

qint64 fromNtpTimestamp(quint64 timestamp)
{
    const auto secs = quint32(timestamp >> 32);
    const auto fraction = quint32(timestamp);
    qint64 unixSecs = qint64(secs) - NtpToUnixSeconds;
    // RFC 4330 section 3: with the top bit clear the time lies in era 1, counted from
    // 2036-02-07 06:28:16 UTC.
    if ((secs & 0x80000000u) == 0)
        unixSecs += EraSeconds;
    return unixSecs * 1000 + qint64((quint64(fraction) * 1000) >> 32);
}

} // namespace SntpReply
