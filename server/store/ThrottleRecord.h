#pragma once

#include <cstdint>

// One throttle counter as the database keeps it, so that every server of the database counts the
// same failures. Times are milliseconds since the epoch.
struct ThrottleRecord
{
    int failures = 0;
    std::int64_t windowStartMs = 0;
    std::int64_t blockedUntilMs = 0;

    bool isEmpty() const { return failures == 0 && blockedUntilMs == 0; }
};
