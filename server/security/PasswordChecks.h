#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// The slow password checks (Argon2id), on threads of their own, so that no I/O thread and no
// worker the routes need ever waits for one. A bounded number wait: beyond, a check is refused
// at once (the caller answers 503). The checks of one name run one after another, each no sooner
// than the name's spacing (LoginThrottle::spacingMs) after the one before; among them, one from an
// address that has not failed with the name goes first, and when the name's own queue is full
// it takes the place of the latest of the others. Different names are checked side by side.
class PasswordChecks
{
public:
    enum class Refusal
    {
        Full,     // too many checks waiting in all
        NameFull, // too many checks of this name waiting
        Stopping,
    };
    using Run = std::function<void()>;
    using Refused = std::function<void(Refusal)>;
    using Spacing = std::function<std::chrono::milliseconds(const std::string& name)>;

    // threads at once; capacity checks waiting in all, perName of one name.
    PasswordChecks(int threads, std::size_t capacity, std::size_t perName, Spacing spacing);
    ~PasswordChecks();
    PasswordChecks(const PasswordChecks&) = delete;
    PasswordChecks& operator=(const PasswordChecks&) = delete;

    // run on one of the threads, or refused (now, from the caller, or later, from a thread).
    // clean: the address has not failed with this name.
    void submit(const std::string& name, bool clean, Run run, Refused refused);
    // Refuses what waits, lets what runs finish, and joins the threads. Also on destruction.
    void stop();

    std::size_t waiting() const;

private:
    using Time = std::chrono::steady_clock::time_point;
    struct Task
    {
        Run run;
        Refused refused;
    };
    struct Name
    {
        std::deque<Task> clean;
        std::deque<Task> others;
        bool running = false;
        bool due = false; // in m_due
        Time notBefore{};
        std::size_t waiting() const { return clean.size() + others.size(); }
    };

    void work();
    // The name has tasks and none running: its next becomes due at its time.
    void schedule(const std::string& name, Name& entry);

    const std::size_t m_capacity;
    const std::size_t m_perName;
    const Spacing m_spacing;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unordered_map<std::string, Name> m_names;
    std::multimap<Time, std::string> m_due;
    std::size_t m_waiting = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
