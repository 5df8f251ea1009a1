#include "server/staff/CandidateQuery.h"

#include "base/rules/Verdict.h"
#include "server/store/CandidateStore.h"

#include <map>

namespace {
using namespace CandidateSchema;

QString trimmed(const std::optional<std::string_view>& cell)
{
    return cell ? QString::fromUtf8(cell->data(), qsizetype(cell->size())).trimmed() : QString();
}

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

std::vector<std::pair<QString, int>> sorted(const std::map<QString, int>& counted)
{
    return {counted.begin(), counted.end()};
}
} // namespace

std::vector<CandidateRow> CandidateQuery::list(CandidateStore& store, const Filter& filter)
{
    std::vector<CandidateRow> rows;
    store.scan([&](CandidateStore::Cells cells) {
        if (!matches(filter.zhuanye, cells[Zhuanye]) || !matches(filter.kc, cells[Kc]) ||
            (filter.ceshihege && Verdict::trimmed(*filter.ceshihege) != verdict(cells[Ceshihege])))
            return;
        if (filter.noPhoto && cells[Photo])
            return;
        if (filter.noScore && !trimmed(cells[Zkcj]).isEmpty())
            return;
        CandidateRow row;
        row.id = cells[Id] ? std::stoll(std::string(*cells[Id])) : 0;
        for (int i = 0; i < FieldCount; ++i) {
            if (cells[i])
                row.values[i] = std::string(*cells[i]);
        }
        rows.push_back(std::move(row));
    });
    return rows;
}

CandidateQuery::Counts CandidateQuery::counts(CandidateStore& store)
{
    Counts counts;
    std::map<QString, int> subjects, rooms, verdicts;
    store.scan([&](CandidateStore::Cells cells) {
        ++counts.total;
        ++subjects[trimmed(cells[Zhuanye])];
        ++rooms[trimmed(cells[Kc])];
        ++verdicts[verdict(cells[Ceshihege])];
    });
    counts.bySubject = sorted(subjects);
    counts.byRoom = sorted(rooms);
    counts.byVerdict = sorted(verdicts);
    return counts;
}
