#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// Answers held back until a given time, on one thread of its own: a client told to come back
// later that comes back sooner gets its answer then, so that hammering on costs it time rather
// than the server work. At most a bounded number wait; beyond, an answer goes at once.
class Postponed
{
public:
    using Clock = std::chrono::steady_clock;
    using Answer = std::function<void()>;

    explicit Postponed(std::size_t capacity);
    ~Postponed();
    Postponed(const Postponed&) = delete;
    Postponed& operator=(const Postponed&) = delete;

    // answer runs at `when` (or at once, when full or stopped), on this object's thread.
    void at(Clock::time_point when, Answer answer);
    // Runs every answer still waiting, now, and ends the thread. Also on destruction.
    void stop();

private:
    void work();

    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<Clock::time_point, Answer> m_waiting;
    bool m_stopping = false;
    std::thread m_thread;
};
