/*
 * Counts failed sign-ins per address key and per user name, all under one mutex. Per address, an
 * Entry holds the failures within the window and the checks under way; reaching maxFailures sets a
 * block, and begin() admits only as many checks at once as failures remain before one. Per name,
 * failures from every address feed spacingMs. Log lines are gathered under the lock and written
 * after it, and an optional watcher thread reports blocks that end while nobody asks. Both tables
 * are bounded by MaxTracked.
 */
#include "server/security/LoginThrottle.h"

#include "base/core/Clock.h"
#include "server/security/BasicCredentials.h"

#include <QDateTime>
#include <QHostAddress>
#include <QString>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <vector>

namespace {
// Bounds the table under a flood from many addresses; far above what a school sees.
constexpr std::size_t MaxTracked = 65536;

// A user name as it is counted: its first bytes, so that a flood of long names cannot fill the
// memory (two names alike that far are counted as one, and slow each other only).
std::string nameKey(const std::string& user)
{
    return user.substr(0, 128);
}
} // namespace

LoginThrottle::LoginThrottle() : LoginThrottle(Policy()) {}

LoginThrottle::LoginThrottle(Policy policy) : m_policy(policy) {}

LoginThrottle::~LoginThrottle()
{
    // Only a watcher started by setLog is stopped; the stop request ends its wait, and join waits
    // for any report in progress.
    if (m_watcher.joinable()) {
        m_watcher.request_stop();
        m_wake.notify_all();
        m_watcher.join();
    }
}

void LoginThrottle::setLog(Log log)
{
    {
        std::lock_guard lock(m_mutex);
        m_log = std::move(log);
    }
    // The watcher starts once, on the first call with a non-empty log; later calls only replace
    // the function it writes through.
    if (!m_log || m_watcher.joinable())
        return;
    // The watcher takes no signals: the process's stop signals are for the thread that waits
    // for them, and a thread created with them unblocked would end the process instead.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    m_watcher = std::jthread([this](std::stop_token stop) {
        // The local mutex exists only because the wait needs a lock. The predicate is always
        // false, so each wait returns false on timeout or on a stop, and the loop reports once a
        // second until stop is requested.
        std::mutex idle;
        std::unique_lock lock(idle);
        while (!m_wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; }) &&
               !stop.stop_requested())
            reportEndedBlocks();
    });
    // Restores the caller's mask; the new thread keeps the all-blocked mask it inherited when it
    // was created.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void LoginThrottle::write(const Lines& lines) const
{
    if (lines.empty())
        return;
    // The log is copied under the lock and called outside it, so a slow log never holds up the
    // throttle and a concurrent setLog cannot swap it mid-loop.
    Log log;
    {
        std::lock_guard lock(m_mutex);
        log = m_log;
    }
    if (!log)
        return;
    for (const QString& line : lines)
        log(line);
}

void LoginThrottle::noteEnd(const std::string& key, Entry& entry, Lines& lines)
{
    // A blockedUntil of 0 means no block, so a second call on the same entry writes nothing, and
    // each end is reported once.
    if (entry.blockedUntil == 0)
        return;
    entry.blockedUntil = 0;
    m_blocked.erase(key);
    lines.push_back(QStringLiteral("talentreg-server：地址 %1 的暂停已结束，可以再次尝试登录")
                        .arg(QString::fromStdString(key)));
}

void LoginThrottle::endBlockIfOver(const std::string& key, Entry& entry, qint64 now, Lines& lines)
{
    if (entry.blockedUntil != 0 && entry.blockedUntil <= now)
        noteEnd(key, entry, lines);
}

void LoginThrottle::reportEndedBlocks()
{
    const qint64 now = Clock::currentMSecsSinceEpoch();
    Lines lines;
    {
        std::lock_guard lock(m_mutex);
        for (auto key = m_blocked.begin(); key != m_blocked.end();) {
            const std::string current = *key++; // noteEnd erases it from m_blocked
            const auto it = m_entries.find(current);
            // A key with no entry left has nothing to report and is only dropped.
            if (it == m_entries.end())
                m_blocked.erase(current);
            else
                endBlockIfOver(current, it->second, now, lines);
        }
    }
    write(lines);
}

std::string LoginThrottle::keyOf(const std::string& address)
{
    QHostAddress parsed(QString::fromStdString(address));
    // Text that does not parse as an address becomes its own key, unchanged.
    if (parsed.isNull())
        return address;
    bool isV4 = false;
    const quint32 v4 = parsed.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString().toStdString();
    Q_IPV6ADDR bytes = parsed.toIPv6Address();
    // Zeroes the interface half, so "2001:db8:1:2:aaaa::1" becomes "2001:db8:1:2::/64".
    std::fill(bytes.c + 8, bytes.c + 16, quint8(0));
    return QHostAddress(bytes).toString().toStdString() + "/64";
}

bool LoginThrottle::expired(const Entry& entry, qint64 now) const
{
    // An entry with a block still running or checks under way is kept. Otherwise it is stale when
    // it has no failures or its newest is outside the window.
    if (entry.blockedUntil > now || entry.pending > 0)
        return false;
    return entry.failures.empty() || entry.failures.back().at <= now - m_policy.windowMs;
}

void LoginThrottle::forgetOld(std::deque<Failure>& failures, qint64 now) const
{
    // Failures are appended as they happen, so trimming from the front stops at the first one
    // still inside the window.
    while (!failures.empty() && failures.front().at <= now - m_policy.windowMs)
        failures.pop_front();
}

void LoginThrottle::forgetExpired(qint64 now, Lines& lines)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (expired(it->second, now)) {
            endBlockIfOver(it->first, it->second, now, lines);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    // With MaxTracked at 65536, the cut of the quietest 8192 runs only if 57344 or more entries
    // remain after the sweep.
    if (m_entries.size() < MaxTracked - MaxTracked / 8)
        return;
    // Still nearly full of live entries: the quietest eighth goes at once, so that a flood
    // pays for this scan once per many addresses rather than on each.
    std::vector<std::pair<qint64, std::string>> byAge;
    byAge.reserve(m_entries.size());
    for (const auto& [key, entry] : m_entries)
        byAge.emplace_back(entry.lastSeen, key);
    const auto cut = byAge.begin() + std::ptrdiff_t(MaxTracked / 8);
    // nth_element moves the 8192 smallest lastSeen values before cut in linear time, without
    // sorting them.
    std::nth_element(byAge.begin(), cut, byAge.end());
    for (auto it = byAge.begin(); it != cut; ++it) {
        Entry& entry = m_entries[it->second];
        if (entry.pending > 0)
            continue; // its checks under way will end it
        // Pushed out by the flood, a blocked address is free again: say so.
        noteEnd(it->second, entry, lines);
        m_entries.erase(it->second);
    }
}

LoginThrottle::Entry& LoginThrottle::entryOf(const std::string& key, qint64 now, Lines& lines)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        // The sweep runs only when a new key meets a full table, never for a key already tracked.
        if (m_entries.size() >= MaxTracked)
            forgetExpired(now, lines);
        it = m_entries.emplace(key, Entry()).first;
    }
    // Every access through entryOf ends a lapsed block, refreshes lastSeen for the age cut and
    // drops failures outside the window, so callers see only live counts.
    endBlockIfOver(key, it->second, now, lines);
    it->second.lastSeen = now;
    forgetOld(it->second.failures, now);
    return it->second;
}

qint64 LoginThrottle::blockedForMs(const std::string& address)
{
    const qint64 now = Clock::currentMSecsSinceEpoch();
    const std::string key = keyOf(address);
    Lines lines;
    qint64 wait = 0;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(key);
        if (it != m_entries.end()) {
            endBlockIfOver(key, it->second, now, lines);
            // A clock set back must not stretch the block beyond its length.
            if (it->second.blockedUntil > now)
                wait = std::min(it->second.blockedUntil - now, m_policy.blockMs);
        }
    }
    write(lines);
    return wait;
}

void LoginThrottle::failed(const std::string& key, Entry& entry, const std::string& user, qint64 now,
                           Lines& lines)
{
    // Each failure is stored with the name key, so recordSuccess and hasFailed can pick out that
    // name's failures alone.
    entry.failures.push_back({now, user});
    // An empty user is a request that offered no account, and it counts against the address only.
    if (!user.empty())
        nameFailed(user, now, lines);
    // With the defaults, the fifth failure within 300 s blocks the key for 300 s.
    if (int(entry.failures.size()) < m_policy.maxFailures)
        return;
    entry.blockedUntil = now + m_policy.blockMs;
    // Entering m_blocked lets the watcher report the end even if the address never returns.
    m_blocked.insert(key);
    lines.push_back(
        QStringLiteral("talentreg-server：地址 %1 在 %2 秒内账号错误 %3 次，暂停它的请求 %4 秒，至 %5")
            .arg(QString::fromStdString(key), QString::number(m_policy.windowMs / 1000),
                 QString::number(entry.failures.size()), QString::number(m_policy.blockMs / 1000),
                 QDateTime::fromMSecsSinceEpoch(entry.blockedUntil)
                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    // After the block the address starts afresh rather than being blocked again at once.
    entry.failures.clear();
}

LoginThrottle::NameEntry* LoginThrottle::nameEntry(const std::string& user, qint64 now)
{
    const auto it = m_names.find(user);
    if (it == m_names.end())
        return nullptr;
    std::deque<qint64>& failures = it->second.failures;
    // Uses the same window trim as forgetOld. A name left with no failures is erased, which
    // shrinks the table on lookups and resets spaced.
    while (!failures.empty() && failures.front() <= now - m_policy.windowMs)
        failures.pop_front();
    if (failures.empty()) {
        m_names.erase(it);
        return nullptr;
    }
    return &it->second;
}

void LoginThrottle::nameFailed(const std::string& user, qint64 now, Lines& lines)
{
    NameEntry* entry = nameEntry(user, now);
    if (!entry) {
        // First drops names whose newest failure is outside the window, then erases in the map's
        // iteration order until there is room.
        if (m_names.size() >= MaxTracked) {
            // Under a flood of names: forget those whose failures are over, then the oldest.
            for (auto it = m_names.begin(); it != m_names.end();) {
                it =
                    it->second.failures.back() <= now - m_policy.windowMs ? m_names.erase(it) : std::next(it);
            }
            while (m_names.size() >= MaxTracked)
                m_names.erase(m_names.begin());
        }
        entry = &m_names[user];
    }
    entry->failures.push_back(now);
    // spaced limits the report to once per run of failures; it resets only when the entry is
    // erased after its failures age out.
    if (int(entry->failures.size()) >= m_policy.maxFailures && !entry->spaced) {
        entry->spaced = true;
        lines.push_back(
            QStringLiteral("talentreg-server：账号“%1”在 %2 秒内密码错误 %3 次，此后对它的每次密码检查"
                           "至少间隔 %4 秒，每错一次加倍，最多 %5 秒（账号不会被锁定）")
                .arg(BasicCredentials::printable(user), QString::number(m_policy.windowMs / 1000),
                     QString::number(entry->failures.size()),
                     QString::number(double(m_policy.firstSpacingMs) / 1000),
                     QString::number(double(m_policy.maxSpacingMs) / 1000)));
    }
}

qint64 LoginThrottle::begin(const std::string& address)
{
    const qint64 now = Clock::currentMSecsSinceEpoch();
    const std::string key = keyOf(address);
    Lines lines;
    qint64 wait = 0;
    {
        std::lock_guard lock(m_mutex);
        Entry& entry = entryOf(key, now, lines);
        if (entry.blockedUntil > now)
            wait = std::min(entry.blockedUntil - now, m_policy.blockMs);
        else if (int(entry.failures.size()) + entry.pending >= m_policy.maxFailures)
            wait = 1000; // the checks under way decide
        else
            ++entry.pending;
    }
    write(lines);
    return wait;
}

void LoginThrottle::end(const std::string& address, const std::string& user, bool failed)
{
    // pending is lowered first, in its own locked step, and the result is counted in a second one.
    cancel(address);
    failed ? recordFailure(address, user) : recordSuccess(address, user);
}

void LoginThrottle::cancel(const std::string& address)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(keyOf(address));
    // pending never goes below zero, so a cancel on an entry with no checks under way changes
    // nothing.
    if (it != m_entries.end() && it->second.pending > 0)
        --it->second.pending;
}

void LoginThrottle::recordFailure(const std::string& address, const std::string& user)
{
    const qint64 now = Clock::currentMSecsSinceEpoch();
    const std::string key = keyOf(address);
    Lines lines;
    {
        std::lock_guard lock(m_mutex);
        // The user is cut to its key before it is stored, and recordSuccess and hasFailed compare
        // by that same key.
        failed(key, entryOf(key, now, lines), nameKey(user), now, lines);
    }
    write(lines);
}

void LoginThrottle::recordSuccess(const std::string& address, const std::string& user)
{
    const qint64 now = Clock::currentMSecsSinceEpoch();
    const std::string key = keyOf(address);
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(key);
    // A blocked address is not asked for its account, so a success never lifts a block; and it
    // forgets only its own name's failures.
    if (it == m_entries.end() || it->second.blockedUntil > now)
        return;
    std::deque<Failure>& failures = it->second.failures;
    const std::string name = nameKey(user);
    // Only this name's failures from this address are erased; the name's entry in m_names, and so
    // its spacing, remains.
    failures.erase(std::remove_if(failures.begin(), failures.end(),
                                  [&name](const Failure& f) { return f.user == name; }),
                   failures.end());
}

bool LoginThrottle::hasFailed(const std::string& address, const std::string& user)
{
    const qint64 now = Clock::currentMSecsSinceEpoch();
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(keyOf(address));
    if (it == m_entries.end())
        return false;
    // Trims the window first, so a failure that has aged out no longer counts for the name.
    forgetOld(it->second.failures, now);
    const std::string name = nameKey(user);
    return std::any_of(it->second.failures.begin(), it->second.failures.end(),
                       [&name](const Failure& f) { return f.user == name; });
}

qint64 LoginThrottle::spacingMs(const std::string& user)
{
    const qint64 now = Clock::currentMSecsSinceEpoch();
    std::lock_guard lock(m_mutex);
    const NameEntry* entry = nameEntry(nameKey(user), now);
    if (!entry)
        return 0;
    // With the defaults (5, 1000, 8000): 5 failures give 1 s, 6 give 2 s, 7 give 4 s, and 8 or
    // more give 8 s.
    const int beyond = int(entry->failures.size()) - m_policy.maxFailures;
    if (beyond < 0)
        return 0;
    qint64 spacing = m_policy.firstSpacingMs;
    // Doubling stops at the cap, so a long run of failures cannot overflow.
    for (int i = 0; i < beyond && spacing < m_policy.maxSpacingMs; ++i)
        spacing *= 2;
    return std::min(spacing, m_policy.maxSpacingMs);
}

std::size_t LoginThrottle::trackedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::size_t LoginThrottle::trackedNameCount() const
{
    std::lock_guard lock(m_mutex);
    return m_names.size();
}
