#pragma once

#include "server/store/CandidateRow.h"
#include "server/store/CandidateStore.h"
#include "server/store/ErasedCount.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

// What the staff read of the table: the candidates that match a filter, with every column, and
// the counts per subject, room and verdict, which keep the candidates whose personal data was
// erased (as counts only).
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
    // The same rows' cells, in id order, each valid only during its call: for an answer written
    // as the rows are read, without a copy of the table.
    static void scan(CandidateStore& store, const Filter& filter, const CandidateStore::RowVisitor& visit);
    // Every candidate of the admission: those in the table and those erased.
    static Counts counts(CandidateStore& store);
    // Of those, the erased ones.
    static Counts erasedCounts(CandidateStore& store);
    // The subject, room and verdict a row is counted under, with a count of 1.
    static ErasedCount countedAs(const CandidateRow& row);
};
