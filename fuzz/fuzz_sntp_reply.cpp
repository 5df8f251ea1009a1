// A datagram from the time server as the SNTP client reads it.
#include "platform/sntp/SntpReply.h"

#include <QtEndian>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    // As an answer to the request it echoes, so that the whole packet is looked at, and to another.
    const quint64 echoed = size >= 32 ? qFromBigEndian<quint64>(data + 24) : 0;
    for (const quint64 transmit : {echoed, echoed ^ 1}) {
        const SntpReply::Verdict verdict = SntpReply::read(datagram, transmit);
        if (verdict.kind == SntpReply::Kind::Time && transmit != echoed)
            __builtin_trap();
    }
    if (size >= 8) {
        const quint64 timestamp = qFromBigEndian<quint64>(data);
        SntpReply::fromNtpTimestamp(timestamp);
        SntpReply::toNtpTimestamp(qint64(timestamp >> 1) - qint64(1ull << 62));
    }
    return 0;
}
