#pragma once

#include "server/store/CandidateRow.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The lookups of a staff operation inside one of the store's transactions: a write transaction
// (CandidateWriter) or a read-only one that sees one snapshot (CandidateStore::read), so that a
// preview and the real operation run the same code.
class CandidateReader
{
public:
    virtual ~CandidateReader() = default;

    virtual std::optional<CandidateRow> find(std::int64_t id) = 0;
    // The row whose KH is exactly `kh`.
    virtual std::optional<CandidateRow> findByKH(std::string_view kh) = 0;
    // The rows of several exam numbers, in the order asked, null where there is none. A store
    // over a network answers them in one round trip.
    virtual std::vector<std::optional<CandidateRow>> findByKHs(std::span<const std::string> khs)
    {
        std::vector<std::optional<CandidateRow>> rows;
        rows.reserve(khs.size());
        for (const std::string& kh : khs)
            rows.push_back(findByKH(kh));
        return rows;
    }
};
