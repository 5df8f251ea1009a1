#include "security/LoginThrottle.h"

#include "Clock.h"

#include <QHostAddress>
#include <QString>

#include <algorithm>
#include <vector>

namespace {
// Bounds the table under a flood from many addresses; far above what a school sees.
constexpr std::size_t MaxTracked = 65536;
} // namespace

LoginThrottle::LoginThrottle() : LoginThrottle(Policy()) {}

LoginThrottle::LoginThrottle(Policy policy) : m_policy(policy) {}

std::string LoginThrottle::keyOf(const std::string& address)
{
    QHostAddress parsed(QString::fromStdString(address));
    if (parsed.isNull())
        return address;
    bool isV4 = false;
    const quint32 v4 = parsed.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString().toStdString();
    Q_IPV6ADDR bytes = parsed.toIPv6Address();
    std::fill(bytes.c + 8, bytes.c + 16, quint8(0));
    return QHostAddress(bytes).toString().toStdString() + "/64";
}

bool LoginThrottle::expired(const Entry& entry, qint64 now) const
{
    if (entry.blockedUntil > now)
        return false;
    return entry.failures.empty() || entry.failures.back() <= now - m_policy.windowMs;
}

void LoginThrottle::forgetExpired(qint64 now)
{
    std::erase_if(m_entries, [&](const auto& item) { return expired(item.second, now); });
    if (m_entries.size() < MaxTracked - MaxTracked / 8)
        return;
    // Still nearly full of live entries: the quietest eighth goes at once, so that a flood
    // pays for this scan once per many addresses rather than on each.
    std::vector<std::pair<qint64, std::string>> byAge;
    byAge.reserve(m_entries.size());
    for (const auto& [key, entry] : m_entries)
        byAge.emplace_back(entry.lastSeen, key);
    const auto cut = byAge.begin() + std::ptrdiff_t(MaxTracked / 8);
    std::nth_element(byAge.begin(), cut, byAge.end());
    for (auto it = byAge.begin(); it != cut; ++it)
        m_entries.erase(it->second);
}

qint64 LoginThrottle::blockedForMs(const std::string& address)
{
    const qint64 now = Clock::currentMSecsSinceEpoch();
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(keyOf(address));
    if (it == m_entries.end() || it->second.blockedUntil <= now)
        return 0;
    // A clock set back must not stretch the block beyond its length.
    return std::min(it->second.blockedUntil - now, m_policy.blockMs);
}

void LoginThrottle::recordFailure(const std::string& address)
{
    const qint64 now = Clock::currentMSecsSinceEpoch();
    const std::string key = keyOf(address);
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        if (m_entries.size() >= MaxTracked)
            forgetExpired(now);
        it = m_entries.emplace(key, Entry()).first;
    }
    Entry& entry = it->second;
    entry.lastSeen = now;
    while (!entry.failures.empty() && entry.failures.front() <= now - m_policy.windowMs)
        entry.failures.pop_front();
    entry.failures.push_back(now);
    if (int(entry.failures.size()) >= m_policy.maxFailures) {
        entry.blockedUntil = now + m_policy.blockMs;
        // After the block the address starts afresh rather than being blocked again at once.
        entry.failures.clear();
    }
}

void LoginThrottle::recordSuccess(const std::string& address)
{
    const std::string key = keyOf(address);
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(key);
    // A blocked address is not asked for its account, so a success never lifts a block.
    if (it != m_entries.end() && it->second.blockedUntil <= Clock::currentMSecsSinceEpoch())
        m_entries.erase(it);
}

std::size_t LoginThrottle::trackedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}
