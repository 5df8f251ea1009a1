#pragma once

#include <QByteArray>
#include <QtGlobal>

// The SNTP packet (RFC 4330) as the client writes its request and reads the answer, apart from
// the socket so that it can be checked on its own.
namespace SntpReply {

constexpr int PacketSize = 48;

// A client request (version 3, mode 3) carrying `transmit` as its transmit timestamp.
QByteArray request(quint64 transmit);

enum class Kind
{
    NotOurs,  // not an answer to the request with that transmit timestamp: ignore it
    Unusable, // the answer, but the server has no usable time (alarm, bad stratum, no time)
    Time      // the answer, with the server's transmit time
};

struct Verdict
{
    Kind kind = Kind::NotOurs;
    qint64 unixMs = 0; // Time: milliseconds since 1970-01-01 UTC
};

Verdict read(const QByteArray& datagram, quint64 requestTransmit);

quint64 toNtpTimestamp(qint64 unixMs);
qint64 fromNtpTimestamp(quint64 timestamp);

} // namespace SntpReply
