#pragma once

#include "CandidateRow.h"

#include <cstdint>
#include <optional>
#include <string>

// The writes of one apply, inside the store's transaction. A refused statement leaves the
// transaction usable for the changes after it.
class CandidateWriter
{
public:
    enum class InsertStatus
    {
        Inserted,
        DuplicateKH
    };

    virtual ~CandidateWriter() = default;

    virtual std::optional<CandidateRow> find(std::int64_t id) = 0;
    // Inserts the registration columns and the sex of `row` (the others are ignored); fills `row` with
    // the stored row when inserted. Throws DatabaseError for anything but a taken KH.
    virtual InsertStatus insert(CandidateRow& row) = 0;
    virtual void setScore(std::int64_t id, const std::optional<std::string>& zkcj) = 0;
};
