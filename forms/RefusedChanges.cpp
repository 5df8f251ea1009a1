#include "forms/RefusedChanges.h"

#include "platform/dataset/TClientDataSet.h"

#include <algorithm>

RefusedChanges::RefusedChanges(const TClientDataSet& data, const QString& fallbackReason)
{
    for (const TClientDataSet::ApplyResult& r : data.lastApplyResults()) {
        m_skipped |= r.status == TClientDataSet::ApplyResult::Skipped;
        if (r.status == TClientDataSet::ApplyResult::Failed)
            m_refusals.push_back({r.recNo, r.reason.isEmpty() ? fallbackReason : r.reason});
    }
}

QStringList RefusedChanges::reasons() const
{
    QStringList out;
    for (const Refusal& r : m_refusals)
        out << r.reason;
    return out;
}

bool RefusedChanges::includes(int recNo) const
{
    return std::any_of(m_refusals.begin(), m_refusals.end(),
                       [recNo](const Refusal& r) { return r.recNo == recNo; });
}

void RefusedChanges::revert(TClientDataSet& data) const
{
    std::vector<int> rows;
    for (const Refusal& r : m_refusals)
        rows.push_back(r.recNo);
    std::sort(rows.begin(), rows.end(), std::greater<>());
    int current = data.RecNo();
    for (const int recNo : rows) {
        data.SetRecNo(recNo);
        const int before = data.RecordCount();
        data.RevertRecord();
        // A refused insertion has left memory, and the rows after it have moved up by one.
        if (data.RecordCount() < before && recNo < current)
            --current;
    }
    // A current row that has left is followed by the one after it, as RevertRecord does.
    if (data.RecordCount() > 0)
        data.SetRecNo(std::min(current, data.RecordCount()));
}
