#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// One UDP request and the wait for its answer, on the operating system's sockets (BSD sockets, or
// Winsock on Windows), so that the time client needs no network library of its own. Only datagrams
// from the address and port the request went to are looked at; every other is dropped unread.
class UdpExchange
{
public:
    // Resolves `host` (IPv4 first: an IPv6 address is often listed where no IPv6 route exists) and
    // opens a socket of its family on an ephemeral port. Raises Exception with the reason.
    UdpExchange(const QString& host, std::uint16_t port);
    ~UdpExchange();
    UdpExchange(const UdpExchange&) = delete;
    UdpExchange& operator=(const UdpExchange&) = delete;

    // Raises Exception when the datagram cannot be sent whole.
    void send(const QByteArray& datagram);
    // Hands each datagram from the server to `accept` until it returns true or the deadline passes;
    // false when it passed.
    bool receive(const QDeadlineTimer& deadline, const std::function<bool(const QByteArray&)>& accept);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
