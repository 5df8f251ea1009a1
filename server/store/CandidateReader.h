#pragma once

#include "server/store/CandidateRow.h"

#include <cstdint>
#include <optional>
#include <string_view>

// The lookups of a staff import's checks. A write offers them inside its transaction; a preview
// gets them in a read-only one, so that it runs the same checks without taking the write lock.
class CandidateReader
{
public:
    virtual ~CandidateReader() = default;

    virtual std::optional<CandidateRow> find(std::int64_t id) = 0;
    // The row whose KH is exactly `kh`.
    virtual std::optional<CandidateRow> findByKH(std::string_view kh) = 0;
};
