#pragma once

#include "staff/core/Candidate.h"

#include <QAbstractTableModel>
#include <QList>

// The candidates as the list route gave them, one row each, a column per field in the server's
// order and then where the registration came from (OriginColumn). The texts are shown trimmed;
// SortRole orders the score as a number and rooms in their natural order (NaturalOrder).
class CandidateTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        SortRole,
        OriginRole,
    };

    explicit CandidateTableModel(QObject* parent = nullptr);

    void setCandidates(QList<Candidate> candidates);
    const QList<Candidate>& candidates() const { return m_candidates; }
    const Candidate& candidate(int row) const { return m_candidates.at(row); }
    // The row of the candidate with that id, or -1.
    int rowOf(qint64 id) const;
    // The server's row after a change: replaced in place, so the view keeps its place.
    void replace(const Candidate& candidate);
    void removeId(qint64 id);

    // Changes with every change of the rows, before the model says so.
    quint64 revision() const { return m_revision; }

    static int column(CandidateField field) { return int(field); }
    // 来源: 学校电脑, 网上报名 or 招生办; OriginRole gives "computer", "web" or "office".
    static constexpr int OriginColumn = Candidate::FieldCount;
    static constexpr int ColumnCount = OriginColumn + 1;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<Candidate> m_candidates;
    quint64 m_revision = 0;
};
