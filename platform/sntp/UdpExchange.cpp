/*
 * Wraps one UDP socket aimed at a single resolved server address. The constructor resolves the
 * host, keeps one address and binds a socket of that family to an ephemeral local port. send
 * writes a datagram to that address. receive polls until the deadline and passes only datagrams
 * whose source address and port equal the stored server address to the caller's predicate. Private
 * holds the socket, the chosen address and the host for error messages, and the destructor closes
 * the socket.
 */
#include "platform/sntp/UdpExchange.h"

#include "base/core/Exception.h"

#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
#ifdef _WIN32
using Socket = SOCKET;
const Socket NoSocket = INVALID_SOCKET;

void closeSocket(Socket s)
{
    closesocket(s);
}

QString lastError()
{
    return QStringLiteral("Winsock 错误 %1").arg(WSAGetLastError());
}

// Returns the poll count: positive when readable, 0 on timeout, negative on error.
int waitReadable(Socket s, int ms)
{
    WSAPOLLFD p{s, POLLRDNORM, 0};
    return WSAPoll(&p, 1, ms);
}

// Winsock is started once for the process and left running until it ends.
void startSockets()
{
    // The static initialiser runs once, and its result is cached, so a failed start raises again
    // on every later call.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw Exception(QStringLiteral("无法启动 Winsock。"));
}
#else
using Socket = int;
const Socket NoSocket = -1;

void closeSocket(Socket s)
{
    ::close(s);
}

QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

int waitReadable(Socket s, int ms)
{
    pollfd p{s, POLLIN, 0};
    int n;
    // A signal that interrupts poll restarts it with the full ms again, not with the time that
    // remains.
    do
        n = ::poll(&p, 1, ms);
    while (n < 0 && errno == EINTR);
    return n;
}

void startSockets() {}
#endif

// Compares family, port and address only, so other fields such as the IPv6 flow info or scope id
// do not affect the match; any family other than IPv4 and IPv6 never matches.
bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}
} // namespace

struct UdpExchange::Private
{
    Socket socket = NoSocket;
    sockaddr_storage server{};
    socklen_t serverLength = 0;
    QString host;
};

UdpExchange::UdpExchange(const QString& host, std::uint16_t port) : d(std::make_unique<Private>())
{
    d->host = host;
    if (host.trimmed().isEmpty())
        throw Exception(QStringLiteral("没有设置时间服务器的主机名。"));
    startSockets();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* found = nullptr;
    const QByteArray name = host.trimmed().toUtf8();
    const QByteArray service = QByteArray::number(port);
    if (const int error = getaddrinfo(name.constData(), service.constData(), &hints, &found); error != 0) {
        throw Exception(QStringLiteral("无法解析时间服务器的主机名“%1”：%2")
                            .arg(host, QString::fromLocal8Bit(gai_strerror(error))));
    }
    // Takes the first IPv4 entry; when there is none, the first entry of the list is kept,
    // whatever its family.
    const addrinfo* chosen = found;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            chosen = a;
            break;
        }
    }
    // The address must fit the storage it is copied into below; chosen is null only when the list
    // came back empty.
    if (!chosen || chosen->ai_addrlen > sizeof d->server) {
        freeaddrinfo(found);
        throw Exception(QStringLiteral("无法解析时间服务器的主机名“%1”：没有地址").arg(host));
    }
    std::memcpy(&d->server, chosen->ai_addr, chosen->ai_addrlen);
    d->serverLength = socklen_t(chosen->ai_addrlen);
    freeaddrinfo(found);

    d->socket = ::socket(d->server.ss_family, SOCK_DGRAM, IPPROTO_UDP);
    // Apart from its family, the local address is all zeros: any interface and port 0, so the
    // system picks an ephemeral port.
    sockaddr_storage local{};
    local.ss_family = d->server.ss_family;
    const socklen_t localLength =
        d->server.ss_family == AF_INET6 ? socklen_t(sizeof(sockaddr_in6)) : socklen_t(sizeof(sockaddr_in));
    if (d->socket == NoSocket ||
        ::bind(d->socket, reinterpret_cast<const sockaddr*>(&local), localLength) != 0) {
        // The error text is taken before closeSocket, which may itself change the error code.
        const QString reason = lastError();
        if (d->socket != NoSocket)
            closeSocket(d->socket);
        d->socket = NoSocket;
        throw Exception(QStringLiteral("无法打开与时间服务器通信的端口：%1").arg(reason));
    }
}

UdpExchange::~UdpExchange()
{
    if (d->socket != NoSocket)
        closeSocket(d->socket);
}

void UdpExchange::send(const QByteArray& datagram)
{
    const auto sent = ::sendto(d->socket, datagram.constData(), int(datagram.size()), 0,
                               reinterpret_cast<const sockaddr*>(&d->server), d->serverLength);
    // A short write counts as a failure, just like an error return.
    if (sent < 0 || qsizetype(sent) != datagram.size())
        throw Exception(QStringLiteral("无法向时间服务器“%1”发送请求：%2").arg(d->host, lastError()));
}

bool UdpExchange::receive(const QDeadlineTimer& deadline,
                          const std::function<bool(const QByteArray&)>& accept)
{
    // Larger than any answer we take, so a longer datagram is seen as one (and refused) whole.
    char buffer[1024];
    for (;;) {
        // An expired timer gives 0, so poll only checks once and returns; remainingTime is -1 for
        // a timer that never expires, which poll takes as no limit.
        const int ready = waitReadable(d->socket, int(deadline.remainingTime()));
        // A timeout and a poll error both end the exchange with false.
        if (ready <= 0)
            return false;
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const auto n = ::recvfrom(d->socket, buffer, int(sizeof buffer), 0,
                                  reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            // An ICMP error of an earlier datagram, or a datagram gone again: wait on.
            if (deadline.hasExpired())
                return false;
            continue;
        }
        // Datagrams from any other source are read and dropped without reaching accept; the next
        // wait uses only the time that remains.
        if (!sameAddress(from, d->server))
            continue;
        if (accept(QByteArray(buffer, qsizetype(n))))
            return true;
        // This check runs after each refused datagram, so a steady stream of them cannot keep the
        // loop going past the deadline.
        if (deadline.hasExpired())
            return false;
    }
}
