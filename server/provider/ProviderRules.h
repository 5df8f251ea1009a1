#pragma once

#include "base/candidate/CandidateSchema.h"

#include <QDateTime>

#include <array>
#include <cstdint>

// What the provider enforces on an apply, taken from the server's settings. The four dates are
// the calendar of a database that holds none of its own (see ServerCalendar).
struct ProviderRules
{
    QDateTime registrationDeadline; // insertions strictly before it
    QDateTime scoreStart;           // score edits from it on
    QDateTime printStart;           // published only, not enforced
    QDateTime printEnd;
    std::array<bool, CandidateSchema::FieldCount> required{};
    std::int64_t maxScoreTenths = 7500;
    bool checkIdentityNumber = true; // a filled sfz must be a valid GB 11643 number
    int maxChangesPerApply = 100;
    // Characters a registration may give a column; 0: only the column's own size, if any.
    std::array<int, CandidateSchema::FieldCount> maxLength{};
};
