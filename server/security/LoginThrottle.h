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

// Slows down guessing of passwords. Wrong accounts are counted per address: an address that
// fails too often within a window is refused for a while, without touching any other address.
// They are counted per user name too: a name that fails too often within the window, from
// whatever addresses, has its checks spaced further and further apart (spacingMs), so that
// guessing it from many addresses slows down as well, while its owner can still sign in, only
// later; nothing is ever locked. A correct account forgets only its own failures from its own
// address. Time comes from Clock.
class LoginThrottle
{
public:
    struct Policy
    {
        int maxFailures = 5;          // failures within the window that start a block, or a name's spacing
        qint64 windowMs = 300000;     // a failure older than this no longer counts
        qint64 blockMs = 300000;      // how long a blocked address is refused
        qint64 firstSpacingMs = 1000; // a name's spacing at maxFailures, doubled with each failure more
        qint64 maxSpacingMs = 8000;   // and never longer: within what a client waits for an answer
    };

    LoginThrottle();
    explicit LoginThrottle(Policy policy);
    ~LoginThrottle();
    LoginThrottle(const LoginThrottle&) = delete;
    LoginThrottle& operator=(const LoginThrottle&) = delete;

    // One line per block and one when it ends, so an administrator can see why a computer
    // was locked out and since when it may try again, and one when a name's checks start to be
    // spaced. With a log set, a watcher thread notices ends within a second even when the
    // address never comes back.
    using Log = std::function<void(const QString& line)>;
    void setLog(Log log);
    // Writes the end of every block that is over and not yet reported.
    void reportEndedBlocks();

    // Milliseconds until the address may try again; 0 when it may try now.
    qint64 blockedForMs(const std::string& address);
    // Checked and raised in one step: a check of a password from the address may start (0), or
    // the milliseconds to wait, when the address is blocked or has as many checks under way as
    // its failures left allow. A started check ends with end() or cancel().
    qint64 begin(const std::string& address);
    void end(const std::string& address, const std::string& user, bool failed);
    void cancel(const std::string& address);
    // Without begin(): a request that offered no account, and the counting itself.
    void recordFailure(const std::string& address, const std::string& user = {});
    // A correct account forgets the failures of its own name from the address, nobody else's.
    void recordSuccess(const std::string& address, const std::string& user = {});
    // Whether the address has failed with that name within the window.
    bool hasFailed(const std::string& address, const std::string& user);
    // How long after one check of the name the next may start: 0 until the name has failed
    // maxFailures times within the window, then firstSpacingMs, doubled with each failure more,
    // up to maxSpacingMs.
    qint64 spacingMs(const std::string& user);

    // The key an address is counted under: IPv4 as is (also when mapped into IPv6), IPv6 by
    // its /64, which is what one subscriber usually holds.
    static std::string keyOf(const std::string& address);

    std::size_t trackedCount() const;
    std::size_t trackedNameCount() const;
    const Policy& policy() const { return m_policy; }

private:
    struct Failure
    {
        qint64 at;
        std::string user;
    };
    struct Entry
    {
        std::deque<Failure> failures; // oldest first
        int pending = 0;              // checks begun and not ended
        qint64 blockedUntil = 0;
        qint64 lastSeen = 0;
    };
    struct NameEntry
    {
        std::deque<qint64> failures; // oldest first
        bool spaced = false;         // its spacing has been reported
    };

    // Lines are gathered under the lock and written after it.
    using Lines = std::vector<QString>;
    Entry& entryOf(const std::string& key, qint64 now, Lines& lines);
    void forgetExpired(qint64 now, Lines& lines);
    bool expired(const Entry& entry, qint64 now) const;
    void forgetOld(std::deque<Failure>& failures, qint64 now) const;
    // An entry whose block is over: note the end once and clear the block.
    void endBlockIfOver(const std::string& key, Entry& entry, qint64 now, Lines& lines);
    void noteEnd(const std::string& key, Entry& entry, Lines& lines);
    void failed(const std::string& key, Entry& entry, const std::string& user, qint64 now, Lines& lines);
    void nameFailed(const std::string& user, qint64 now, Lines& lines);
    NameEntry* nameEntry(const std::string& user, qint64 now);
    void write(const Lines& lines) const;

    const Policy m_policy;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    std::unordered_map<std::string, NameEntry> m_names;
    std::set<std::string> m_blocked; // keys whose block has not been reported ended
    Log m_log;
    std::condition_variable_any m_wake;
    std::jthread m_watcher;
};
