/*
 * Relays TCP between loopback clients and a target port. It can lose a connection's traffic on
 * command. The constructor binds a listener on a system-chosen loopback port, opens a wake pipe
 * and starts the accept thread. Each accepted client then gets its own relay thread, which copies
 * bytes both ways under poll. Test settings are written under m_mutex and read by relays. Once a
 * relay sees the marker it keeps the mode it read for the rest of that connection. The destructor
 * writes one byte to the pipe, which every poll watches, then joins all threads.
 */
#include "tests/util/DroppingProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Returns -1 and closes the socket when the target refuses; relay then closes the client.
int connectTo(std::uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}
} // namespace

DroppingProxy::DroppingProxy(std::uint16_t targetPort) : m_target(targetPort)
{
    // If any setup step fails, the constructor returns with m_port 0 and no thread started.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return;
    // getsockname reports the port that binding port 0 chose.
    m_port = ntohs(at.sin_port);
    if (::pipe(m_wake) != 0)
        return;
    m_acceptor = std::thread([this] { acceptLoop(); });
}

DroppingProxy::~DroppingProxy()
{
    // The wake byte is never read, so the pipe stays readable and every current and later poll
    // sees it.
    m_stopping = true;
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], "x", 1);
    if (m_acceptor.joinable())
        m_acceptor.join();
    // Relays are joined only after the acceptor, so no thread is appended while this loop runs.
    for (auto& t : m_relays)
        t.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void DroppingProxy::loseNextAnswerAfter(const QByteArray& marker, int times)
{
    std::lock_guard lock(m_mutex);
    // Replaces any earlier setting; relays decrement m_times as connections match.
    m_mode = Mode::LoseAnswer;
    m_marker = marker;
    m_times = times;
}

void DroppingProxy::cutAfter(const QByteArray& marker)
{
    std::lock_guard lock(m_mutex);
    m_mode = Mode::Cut;
    m_marker = marker;
    m_times = 1;
}

void DroppingProxy::count(const QByteArray& marker)
{
    std::lock_guard lock(m_mutex);
    m_countMarker = marker;
    m_counted = 0;
}

void DroppingProxy::acceptLoop()
{
    while (!m_stopping) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // Exits on the wake signal or a poll error.
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            return;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++m_connections;
        m_relays.emplace_back([this, client] { relay(client); });
    }
}

void DroppingProxy::relay(int client)
{
    const int server = connectTo(m_target);
    if (server < 0) {
        ::close(client);
        return;
    }
    bool armed = false; // this connection carried the marker
    Mode mode = Mode::Pass;
    char buffer[65536];
    for (;;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) <= 0 || (fds[2].revents & POLLIN))
            break;
        // Hang-up and error also lead to a read, which then returns 0 or -1 and ends the relay.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            {
                std::lock_guard lock(m_mutex);
                // Counts at most once per read, and only when the whole marker lies within that
                // read.
                if (!m_countMarker.isEmpty() && QByteArray::fromRawData(buffer, n).contains(m_countMarker))
                    ++m_counted;
            }
            // Checked only until the first match. For example, times 2 arms the first matching
            // connection (m_times 1) and the second (0, back to Pass).
            if (!armed) {
                std::lock_guard lock(m_mutex);
                if (m_mode != Mode::Pass && QByteArray::fromRawData(buffer, n).contains(m_marker)) {
                    armed = true;
                    mode = m_mode;
                    if (--m_times <= 0)
                        m_mode = Mode::Pass;
                }
            }
            // The marker's bytes are forwarded before a cut, so the server does receive the
            // request.
            if (::send(server, buffer, std::size_t(n), MSG_NOSIGNAL) != n)
                break;
            if (armed && mode == Mode::Cut) {
                ++m_broken;
                break;
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(server, buffer, sizeof buffer);
            if (n <= 0)
                break;
            // The server's first bytes after arming are dropped, and the connection counts as
            // broken.
            if (armed && mode == Mode::LoseAnswer) {
                ++m_broken;
                break;
            }
            if (::send(client, buffer, std::size_t(n), MSG_NOSIGNAL) != n)
                break;
        }
    }
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
    ::close(client);
    ::close(server);
}
