#pragma once

#include "base/candidate/CandidateSchema.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// One candidate as stored: every column by position, null where the row has no value.
// Position 0 holds the id as decimal text; the photo position holds the picture's key.
struct CandidateRow
{
    std::int64_t id = 0;
    std::array<std::optional<std::string>, CandidateSchema::FieldCount> values;
};
