/*
 * Keeps attempt counters in the store under keyed hashes of the counted values, not the values
 * themselves. attempt() reads every counter of one request, counts it and may block it, all in one
 * store write, and returns the time the caller must wait until, or 0 when the attempt may go
 * ahead. forgive() takes one counted attempt back from each counter that is not blocked.
 */
#include "server/web/WebThrottle.h"

#include "base/core/Clock.h"
#include "server/store/CandidateStore.h"
#include "server/store/CandidateWriter.h"
#include "server/store/ThrottleRecord.h"

#include <sodium.h>

#include <array>

WebThrottle::WebThrottle(CandidateStore& store, std::string key) : m_store(store), m_key(std::move(key)) {}

std::string WebThrottle::keyFor(std::string_view kind, std::string_view value) const
{
    // 16 bytes of keyed BLAKE2b give 32 hex characters, so a key reads "web." plus the kind, a
    // colon and 32 hex characters.
    std::array<unsigned char, 16> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(value.data()),
                       value.size(), reinterpret_cast<const unsigned char*>(m_key.data()), m_key.size());
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return "web." + std::string(kind) + ":" + hex;
}

std::int64_t WebThrottle::attempt(const std::vector<Counter>& counters)
{
    const std::int64_t now = Clock::currentMSecsSinceEpoch();
    std::int64_t blockedUntil = 0;
    m_store.write([&](CandidateWriter& writer) {
        std::vector<ThrottleRecord> records;
        for (const Counter& c : counters) {
            ThrottleRecord r = writer.throttleRecord(c.key);
            if (r.blockedUntilMs > now)
                blockedUntil = std::max(blockedUntil, r.blockedUntilMs);
            records.push_back(r);
        }
        // Refused while blocked: nothing is counted or written, so waiting out the block is the
        // only way back.
        if (blockedUntil)
            return;
        for (std::size_t i = 0; i < counters.size(); ++i) {
            const LoginThrottle::Policy& p = counters[i].policy;
            ThrottleRecord& r = records[i];
            // Reaching here, a nonzero block has already expired; that, or a finished window,
            // starts a new one. With windowMs 600000 and windowStartMs 0, an attempt at now 600000
            // resets.
            if (r.blockedUntilMs || now - r.windowStartMs >= p.windowMs)
                r = ThrottleRecord{0, now, 0};
            ++r.failures;
            // With maxFailures 5, the sixth attempt within one window goes over and blocks this
            // counter for blockMs from now.
            if (r.failures > p.maxFailures) {
                // This attempt is the one over the limit: refused, and the counter waits.
                r = ThrottleRecord{0, now, now + p.blockMs};
                blockedUntil = std::max(blockedUntil, r.blockedUntilMs);
            }
        }
        // A refused attempt still starts the blocks it caused; the others stay as they were.
        for (std::size_t i = 0; i < counters.size(); ++i) {
            // If anything refused this attempt, only the counters that now carry a block are
            // saved; if none did, every incremented counter is saved.
            if (!blockedUntil || records[i].blockedUntilMs)
                writer.setThrottleRecord(counters[i].key, records[i]);
        }
        // Counters of long ago go with one write in about 32, so no attempt pays for a sweep often.
        if (randombytes_uniform(32) == 0)
            writer.dropThrottleRecordsBefore(now - 86400000);
    });
    return blockedUntil;
}

void WebThrottle::forgive(const std::vector<Counter>& counters)
{
    m_store.write([&](CandidateWriter& writer) {
        for (const Counter& c : counters) {
            ThrottleRecord r = writer.throttleRecord(c.key);
            // Zero counts and blocked counters stay as they are, so forgiving never lifts a block.
            if (r.failures > 0 && !r.blockedUntilMs) {
                --r.failures;
                writer.setThrottleRecord(c.key, r);
            }
        }
    });
}
