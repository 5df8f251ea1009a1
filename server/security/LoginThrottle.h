#pragma once

#include <QtGlobal>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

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

    void forgetExpired(qint64 now);
    bool expired(const Entry& entry, qint64 now) const;

    const Policy m_policy;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};
