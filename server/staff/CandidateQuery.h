#pragma once

#include "server/store/CandidateRow.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

class CandidateStore;

// What the staff read of the table: the candidates that match a filter, with every column, and
// the counts per subject, room and verdict.
class CandidateQuery
{
public:
    // Unset members match every row. Values compare trimmed; an empty one matches a row whose
    // column is empty (no room yet, no verdict yet).
    struct Filter
    {
        std::optional<QString> zhuanye;
        std::optional<QString> kc;
        std::optional<QString> ceshihege;
        bool noPhoto = false;
        bool noScore = false;
    };

    struct Counts
    {
        int total = 0;
        // Trimmed value (empty: none yet) and how many rows have it, by value.
        std::vector<std::pair<QString, int>> bySubject;
        std::vector<std::pair<QString, int>> byRoom;
        std::vector<std::pair<QString, int>> byVerdict;
    };

    // In id order.
    static std::vector<CandidateRow> list(CandidateStore& store, const Filter& filter);
    static Counts counts(CandidateStore& store);
};
