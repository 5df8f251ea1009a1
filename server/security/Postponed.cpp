/*
 * Holds callbacks in a multimap ordered by due time and runs each on one worker thread once its
 * time has passed. at() inserts under the mutex and wakes the worker only when the new entry is
 * the earliest; work() sleeps until the earliest due time or a wake-up. stop() sets the flag,
 * wakes the worker and joins it, and the worker then runs whatever is left without waiting.
 */
#include "server/security/Postponed.h"

#include <csignal>
#include <pthread.h>

Postponed::Postponed(std::size_t capacity) : m_capacity(capacity)
{
    // The thread takes no signals: the process's stop signals are for the thread that waits for them.
    sigset_t all, previous;
    // The mask is inherited by the new thread, then restored for the caller, so only the worker
    // blocks all signals.
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    m_thread = std::thread([this] { work(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

Postponed::~Postponed()
{
    stop();
}

void Postponed::at(Clock::time_point when, Answer answer)
{
    {
        std::lock_guard lock(m_mutex);
        // When stopped or full, the answer runs at once on the caller's thread, after the lock is
        // released.
        if (!m_stopping && m_waiting.size() < m_capacity) {
            // A later entry needs no wake-up: the worker already sleeps until an earlier due time.
            const bool first = m_waiting.empty() || when < m_waiting.begin()->first;
            m_waiting.emplace(when, std::move(answer));
            if (first)
                m_wake.notify_one();
            return;
        }
    }
    answer();
}

void Postponed::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void Postponed::work()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        if (m_stopping) {
            // What still waits is answered now.
            std::multimap<Clock::time_point, Answer> rest;
            rest.swap(m_waiting);
            lock.unlock();
            for (auto& [when, answer] : rest)
                answer();
            return;
        }
        if (m_waiting.empty()) {
            // Spurious wake-ups are harmless because each pass of the loop checks the flag, the
            // map and the time again.
            m_wake.wait(lock);
            continue;
        }
        const auto next = m_waiting.begin();
        if (next->first > Clock::now()) {
            m_wake.wait_until(lock, next->first);
            continue;
        }
        // The answer is moved out and the lock released before it runs, so an answer that calls
        // at() does not block on the mutex.
        Answer answer = std::move(next->second);
        m_waiting.erase(next);
        lock.unlock();
        answer();
        lock.lock();
    }
}
