/*
 * Runs password checks on a fixed pool of threads, with a pair of queues per name. submit() puts a
 * task in the name's clean or others deque under the lock and, when nothing of that name runs or
 * is due, enters the name in m_due at its notBefore. work() takes the earliest due name, runs one
 * task outside the lock, then asks Spacing for the name's next notBefore and schedules it again.
 * Refusal callbacks are always called outside the lock, and stop() refuses all that waits, wakes
 * the threads and joins them.
 */
#include "server/security/PasswordChecks.h"

#include <algorithm>
#include <csignal>
#include <optional>
#include <pthread.h>

PasswordChecks::PasswordChecks(int threads, std::size_t capacity, std::size_t perName, Spacing spacing)
    : m_capacity(capacity), m_perName(perName), m_spacing(std::move(spacing))
{
    // The threads take no signals: the process's stop signals are for the thread that waits for
    // them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    // At least one thread starts, even when threads is 0 or negative.
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this] { work(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

PasswordChecks::~PasswordChecks()
{
    stop();
}

void PasswordChecks::stop()
{
    std::vector<Task> refused;
    {
        std::lock_guard lock(m_mutex);
        // A second stop, or the destructor after stop, returns here because the threads have
        // already been taken.
        if (m_stopping && m_threads.empty())
            return;
        m_stopping = true;
        for (auto& [name, entry] : m_names) {
            for (std::deque<Task>* queue : {&entry.clean, &entry.others}) {
                for (Task& t : *queue)
                    refused.push_back(std::move(t));
                queue->clear();
            }
        }
        m_due.clear();
        // m_waiting is reset along with the cleared queues; tasks already running were never
        // counted in it.
        m_waiting = 0;
    }
    m_wake.notify_all();
    for (Task& t : refused)
        t.refused(Refusal::Stopping);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // The threads are swapped out under the lock and joined outside it, since each needs the
        // lock to see m_stopping and leave.
        threads.swap(m_threads);
    }
    for (std::thread& t : threads)
        t.join();
}

std::size_t PasswordChecks::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

void PasswordChecks::schedule(const std::string& name, Name& entry)
{
    // A name has at most one m_due entry and is never due while one of its tasks runs, which keeps
    // its checks one after another.
    if (entry.running || entry.due || entry.waiting() == 0)
        return;
    entry.due = true;
    // A notBefore already past becomes now, so a new name, or one whose spacing is over, is due at
    // once.
    m_due.emplace(std::max(entry.notBefore, std::chrono::steady_clock::now()), name);
    m_wake.notify_one();
}

void PasswordChecks::submit(const std::string& name, bool clean, Run run, Refused refused)
{
    std::optional<Task> displaced;
    std::optional<Refusal> refusal;
    {
        std::lock_guard lock(m_mutex);
        Name& entry = m_names[name];
        if (m_stopping) {
            refusal = Refusal::Stopping;
        } else if (entry.waiting() >= m_perName) {
            // A check from an address that has not failed with the name takes the place of the
            // latest from one that has; otherwise the name is busy enough.
            if (clean && !entry.others.empty()) {
                displaced = std::move(entry.others.back());
                entry.others.pop_back();
                // The displaced task's slot is reused, so m_waiting ends unchanged and m_perName
                // still holds.
                --m_waiting;
            } else {
                refusal = Refusal::NameFull;
            }
        } else if (m_waiting >= m_capacity) {
            refusal = Refusal::Full;
        }
        if (!refusal) {
            (clean ? entry.clean : entry.others).push_back({std::move(run), refused});
            ++m_waiting;
            schedule(name, entry);
        }
        // Names kept only for their spacing go once it is over.
        if (m_names.size() > 4 * m_capacity) {
            const Time now = std::chrono::steady_clock::now();
            std::erase_if(m_names, [now](const auto& item) {
                const Name& n = item.second;
                return n.waiting() == 0 && !n.running && !n.due && n.notBefore <= now;
            });
        }
    }
    if (displaced)
        displaced->refused(Refusal::NameFull);
    if (refusal)
        refused(*refusal);
}

void PasswordChecks::work()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        if (m_stopping)
            return;
        if (m_due.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto next = m_due.begin();
        if (next->first > std::chrono::steady_clock::now()) {
            // Wakes at the due time, or earlier when schedule or stop notifies.
            m_wake.wait_until(lock, next->first);
            continue;
        }
        const std::string name = next->second;
        m_due.erase(next);
        Name& entry = m_names[name];
        entry.due = false;
        // Clean tasks go first; the others run only when the name has no clean one waiting.
        std::deque<Task>& queue = entry.clean.empty() ? entry.others : entry.clean;
        if (queue.empty())
            continue;
        Task task = std::move(queue.front());
        queue.pop_front();
        --m_waiting;
        entry.running = true;
        lock.unlock();
        try {
            task.run();
        } catch (...) {
            // run answers its callers itself; nothing of it may end the thread.
        }
        // Asked after the check, which has just counted its own result.
        const std::chrono::milliseconds spacing = m_spacing ? m_spacing(name) : std::chrono::milliseconds(0);
        lock.lock();
        Name& after = m_names[name];
        // running is cleared only once notBefore is set, so submit's pruning cannot drop the name
        // between its check and its spacing.
        after.running = false;
        after.notBefore = std::chrono::steady_clock::now() + spacing;
        if (after.waiting() > 0)
            schedule(name, after);
        else if (spacing.count() == 0)
            m_names.erase(name);
    }
}
