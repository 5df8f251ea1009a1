#pragma once

#include "base/calendar/AdmissionDates.h"
#include "base/candidate/CandidateSchema.h"

#include <array>
#include <cstdint>

// What the provider enforces on an apply, taken from the server's settings. The calendar is that
// of a database that holds none of its own (see ServerCalendar): insertions strictly before its
// deadline, score edits from its score start on; its print window is published only.
struct ProviderRules
{
    AdmissionDates calendar = AdmissionDates::builtIn();
    std::array<bool, CandidateSchema::FieldCount> required{};
    std::int64_t maxScoreTenths = 7500;
    bool checkIdentityNumber = true; // a filled sfz must be a valid GB 11643 number
    int maxChangesPerApply = 100;
    // How long the answer of an apply with an idempotency key is kept for a repeat of it.
    int applyKeyDays = 7;
    // Characters a registration may give a column; 0: only the column's own size, if any.
    std::array<int, CandidateSchema::FieldCount> maxLength{};
};
