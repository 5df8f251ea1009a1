#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class TClientDataSet;

// What the last ApplyUpdates of the candidate table refused, read once: each refused change with
// the row it belongs to and the server's reason. A refused change is taken back afterwards, so
// that it neither stays in memory as if it were saved nor goes out again with every later save.
class RefusedChanges
{
public:
    struct Refusal
    {
        int recNo;      // the row the change belongs to, as RecNo
        QString reason; // the server's, or the caller's sentence when it gave none
    };

    // fallbackReason: what to say of a refusal the server gave no reason for.
    RefusedChanges(const TClientDataSet& data, const QString& fallbackReason);

    const std::vector<Refusal>& refusals() const { return m_refusals; }
    QStringList reasons() const;
    bool includes(int recNo) const;
    // Some changes were not attempted, since the apply ended at a refusal: they are still pending.
    bool skipped() const { return m_skipped; }

    // Takes every refused change back (RevertRecord on its row), the last rows first so that a
    // refused insertion leaving memory moves none of the others. The row that was current stays
    // current; when it was a refused insertion, the row after it becomes current.
    void revert(TClientDataSet& data) const;

private:
    std::vector<Refusal> m_refusals;
    bool m_skipped = false;
};
