#pragma once

#include "server/security/LoginThrottle.h"

#include <cstdint>
#include <string>
#include <vector>

class CandidateStore;

// The web front's throttles, counted in the database so that every server of it counts the same
// attempts: sign-ins per address (school rooms share one, so looser than the staff's), sign-ins per
// exam number from any address (a wait that ends, never a lock-out someone could use against a
// candidate), registrations per address and hour. Time comes from Clock.
class WebThrottle
{
public:
    struct Counter
    {
        std::string key; // what is counted, already made safe to store (see keyFor)
        LoginThrottle::Policy policy;
    };

    WebThrottle(CandidateStore& store, std::string key);

    // One attempt against every counter, checked and counted in one transaction: 0 when it may go
    // ahead (and has been counted), else the milliseconds since the epoch until which one of the
    // counters refuses (and nothing was counted).
    std::int64_t attempt(const std::vector<Counter>& counters);
    // Takes back one counted attempt of each counter (a sign-in that succeeded).
    void forgive(const std::vector<Counter>& counters);

    // What a counter's key holds for a value (an exam number, an address): a keyed hash, so the
    // table of counters names nobody.
    std::string keyFor(std::string_view kind, std::string_view value) const;

private:
    CandidateStore& m_store;
    std::string m_key;
};
