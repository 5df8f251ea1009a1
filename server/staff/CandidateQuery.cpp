/*
 * Reads the candidate table for staff in two ways: filtered rows, and group counts. `scan` tests
 * each stored row against the filter and passes the matching cells on; `list` copies those cells
 * into rows. `counts` tallies subject, room and verdict by raw bytes, normalises each distinct
 * value once, then adds the store's erased counts. `countedAs` applies the same normalisation to a
 * single row, so it names the groups `counts` would put that row in.
 */
#include "server/staff/CandidateQuery.h"

#include "base/rules/Verdict.h"
#include "server/store/CandidateStore.h"

#include <map>
#include <string>
#include <unordered_map>

namespace {
using namespace CandidateSchema;

// A null cell reads as an empty string, so a missing value and an empty one are indistinguishable
// here.
QString trimmed(const std::optional<std::string_view>& cell)
{
    return cell ? QString::fromUtf8(cell->data(), qsizetype(cell->size())).trimmed() : QString();
}

// An unset filter member matches every row. Both sides are trimmed, so " A " matches "A".
bool matches(const std::optional<QString>& wanted, const std::optional<std::string_view>& cell)
{
    return !wanted || wanted->trimmed() == trimmed(cell);
}

// A verdict is grouped and filtered as the one rule reads it, so that the office's 合格 is every
// candidate whose score entry is open.
QString verdict(const std::optional<std::string_view>& cell)
{
    return cell ? Verdict::trimmed(QString::fromUtf8(cell->data(), qsizetype(cell->size()))) : QString();
}

// The std::map is already ordered by QString, so each list comes out sorted by value.
std::vector<std::pair<QString, int>> sorted(const std::map<QString, int>& counted)
{
    return {counted.begin(), counted.end()};
}
} // namespace

void CandidateQuery::scan(CandidateStore& store, const Filter& filter,
                          const CandidateStore::RowVisitor& visit)
{
    store.scan([&](CandidateStore::Cells cells) {
        // The verdict filter reads both the wanted value and the cell through Verdict::trimmed.
        if (!matches(filter.zhuanye, cells[Zhuanye]) || !matches(filter.kc, cells[Kc]) ||
            (filter.ceshihege && Verdict::trimmed(*filter.ceshihege) != verdict(cells[Ceshihege])))
            return;
        // Only a null photo cell counts as having no photo; a present but empty one does not.
        if (filter.noPhoto && cells[Photo])
            return;
        // A score that is only whitespace counts as no score.
        if (filter.noScore && !trimmed(cells[Zkcj]).isEmpty())
            return;
        visit(cells);
    });
}

std::vector<CandidateRow> CandidateQuery::list(CandidateStore& store, const Filter& filter)
{
    std::vector<CandidateRow> rows;
    scan(store, filter, [&rows](CandidateStore::Cells cells) {
        CandidateRow row;
        // A null id gives 0. A non-numeric id makes std::stoll throw.
        row.id = cells[Id] ? std::stoll(std::string(*cells[Id])) : 0;
        for (int i = 0; i < FieldCount; ++i) {
            if (cells[i])
                row.values[i] = std::string(*cells[i]);
        }
        rows.push_back(std::move(row));
    });
    return rows;
}

namespace {
// Per-value counts, keyed by the normalised value, plus a grand total.
struct Tally
{
    int total = 0;
    std::map<QString, int> subjects, rooms, verdicts;

    void add(const QString& subject, const QString& room, const QString& verdict, int n)
    {
        total += n;
        subjects[subject] += n;
        rooms[room] += n;
        verdicts[verdict] += n;
    }
    // Erased counts are added under their strings exactly as the store gives them, without
    // trimming them again.
    void add(const ErasedCount& c)
    {
        add(QString::fromStdString(c.zhuanye), QString::fromStdString(c.kc),
            QString::fromStdString(c.ceshihege), c.count);
    }
    CandidateQuery::Counts counts() const
    {
        return {total, sorted(subjects), sorted(rooms), sorted(verdicts)};
    }
};
} // namespace

CandidateQuery::Counts CandidateQuery::counts(CandidateStore& store)
{
    // Counted by the stored bytes first, and each distinct value read once afterwards: a table of
    // 100,000 rows has a few dozen subjects, rooms and verdicts. (A null counts as an empty value,
    // as it reads.)
    std::unordered_map<std::string, int> subjects, rooms, verdicts;
    Tally tally;
    store.scan([&](CandidateStore::Cells cells) {
        // The total is incremented here directly rather than through `add`, because the group maps
        // are filled later.
        ++tally.total;
        ++subjects[std::string(cells[Zhuanye].value_or(std::string_view()))];
        ++rooms[std::string(cells[Kc].value_or(std::string_view()))];
        ++verdicts[std::string(cells[Ceshihege].value_or(std::string_view()))];
    });
    // Raw values that differ only in surrounding spaces merge here. For example, "A" ×3 and " A"
    // ×2 become "A": 5.
    for (const auto& [value, n] : subjects)
        tally.subjects[trimmed(value)] += n;
    for (const auto& [value, n] : rooms)
        tally.rooms[trimmed(value)] += n;
    for (const auto& [value, n] : verdicts)
        tally.verdicts[verdict(value)] += n;
    // Erased candidates add to the total and to all three groupings.
    for (const ErasedCount& c : store.erasedCounts())
        tally.add(c);
    return tally.counts();
}

CandidateQuery::Counts CandidateQuery::erasedCounts(CandidateStore& store)
{
    Tally tally;
    for (const ErasedCount& c : store.erasedCounts())
        tally.add(c);
    return tally.counts();
}

ErasedCount CandidateQuery::countedAs(const CandidateRow& row)
{
    const auto cell = [&row](int field) {
        return row.values[field] ? std::optional<std::string_view>(*row.values[field]) : std::nullopt;
    };
    // The count is 1, so adding this result to a tally moves each grouping and the total by
    // exactly one.
    return {trimmed(cell(Zhuanye)).toStdString(), trimmed(cell(Kc)).toStdString(),
            verdict(cell(Ceshihege)).toStdString(), 1};
}
