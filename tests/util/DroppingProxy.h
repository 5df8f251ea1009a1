#pragma once

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// A TCP relay on 127.0.0.1 in front of a server, on threads of its own, that can lose what it
// carries the way a broken network or a server's restart does.
class DroppingProxy
{
public:
    explicit DroppingProxy(std::uint16_t targetPort);
    ~DroppingProxy();

    DroppingProxy(const DroppingProxy&) = delete;
    DroppingProxy& operator=(const DroppingProxy&) = delete;

    std::uint16_t port() const { return m_port; }

    // The next `times` connections on which the client sends `marker` carry the request to the
    // server, but when the server starts to answer, the answer is thrown away and both sides closed.
    void loseNextAnswerAfter(const QByteArray& marker, int times = 1);
    // The next connection on which the client sends `marker` carries those bytes to the server,
    // then both sides are closed at once.
    void cutAfter(const QByteArray& marker);
    // How many connections were broken so.
    int broken() const { return m_broken; }
    // How many connections the client opened through the proxy.
    int connections() const { return m_connections; }
    // How many times the client sent `marker` (a request's path), from now on.
    void count(const QByteArray& marker);
    int counted() const { return m_counted; }

private:
    enum class Mode
    {
        Pass,
        LoseAnswer,
        Cut
    };
    void acceptLoop();
    void relay(int client);

    std::uint16_t m_target;
    std::uint16_t m_port = 0;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stopping = false;
    std::atomic<int> m_broken = 0;
    std::atomic<int> m_connections = 0;
    std::atomic<int> m_counted = 0;
    QByteArray m_countMarker;
    std::mutex m_mutex;
    Mode m_mode = Mode::Pass;
    QByteArray m_marker;
    int m_times = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_relays;
};
