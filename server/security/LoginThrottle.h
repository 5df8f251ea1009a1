#pragma once

#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// Slows down guessing of the account: an address that fails too often within a window is
// refused for a while, without touching any other address. Time comes from Clock.
class LoginThrottle
{
public:
    struct Policy
    {
        int maxFailures = 5;      // failures within the window that start a block
        qint64 windowMs = 300000; // a failure older than this no longer counts
        qint64 blockMs = 300000;  // how long a blocked address is refused
    };

    LoginThrottle();
    explicit LoginThrottle(Policy policy);
    ~LoginThrottle();
    LoginThrottle(const LoginThrottle&) = delete;
    LoginThrottle& operator=(const LoginThrottle&) = delete;

    // One line per block and one when it ends, so an administrator can see why a computer
    // was locked out and since when it may try again. With a log set, a watcher thread
    // notices ends within a second even when the address never comes back.
    using Log = std::function<void(const QString& line)>;
    void setLog(Log log);
    // Writes the end of every block that is over and not yet reported.
    void reportEndedBlocks();

    // Milliseconds until the address may try again; 0 when it may try now.
    qint64 blockedForMs(const std::string& address);
    void recordFailure(const std::string& address);
    // A correct account from the address forgets its failures.
    void recordSuccess(const std::string& address);

    // The key an address is counted under: IPv4 as is (also when mapped into IPv6), IPv6 by
    // its /64, which is what one subscriber usually holds.
    static std::string keyOf(const std::string& address);

    std::size_t trackedCount() const;
    const Policy& policy() const { return m_policy; }

private:
    struct Entry
    {
        std::deque<qint64> failures; // oldest first
        qint64 blockedUntil = 0;
        qint64 lastSeen = 0;
    };

    // Lines are gathered under the lock and written after it.
    using Lines = std::vector<QString>;
    void forgetExpired(qint64 now, Lines& lines);
    bool expired(const Entry& entry, qint64 now) const;
    // An entry whose block is over: note the end once and clear the block.
    void endBlockIfOver(const std::string& key, Entry& entry, qint64 now, Lines& lines);
    void noteEnd(const std::string& key, Entry& entry, Lines& lines);
    void write(const Lines& lines) const;

    const Policy m_policy;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    std::set<std::string> m_blocked; // keys whose block has not been reported ended
    Log m_log;
    std::condition_variable_any m_wake;
    std::jthread m_watcher;
};
