/*
 * Holds the fetched candidates as a table: one column for each CandidateField, plus the origin
 * column. setCandidates, replace and removeId each raise m_revision, which the search model
 * compares to decide when to rebuild its sort keys. Rows are found by id with a linear scan, and
 * an id not in the list is ignored.
 */
#include "staff/core/CandidateTableModel.h"

CandidateTableModel::CandidateTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void CandidateTableModel::setCandidates(QList<Candidate> candidates)
{
    beginResetModel();
    ++m_revision;
    m_candidates = std::move(candidates);
    endResetModel();
}

// Returns the first row holding the id, or -1 when none does.
int CandidateTableModel::rowOf(qint64 id) const
{
    for (int row = 0; row < m_candidates.size(); ++row) {
        if (m_candidates[row].id == id)
            return row;
    }
    return -1;
}

void CandidateTableModel::replace(const Candidate& candidate)
{
    const int row = rowOf(candidate.id);
    if (row < 0)
        return;
    // A single row's answer does not say where it came from; that never changes.
    const QString origin = m_candidates[row].origin;
    m_candidates[row] = candidate;
    m_candidates[row].origin = origin;
    // The revision changes even though the row count does not, so the search model rebuilds its
    // keys for the edited text.
    ++m_revision;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void CandidateTableModel::removeId(qint64 id)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    ++m_revision;
    m_candidates.removeAt(row);
    endRemoveRows();
}

int CandidateTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_candidates.size());
}

int CandidateTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CandidateTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_candidates.size())
        return {};
    const Candidate& c = m_candidates[index.row()];
    if (index.column() == OriginColumn) {
        switch (role) {
        case Qt::DisplayRole:
        case SortRole:
            return Candidate::originLabel(c.origin);
        case OriginRole:
            return c.origin;
        case IdRole:
            return c.id;
        default:
            return {};
        }
    }
    // Every column but the origin's is read as the CandidateField with the same number.
    const auto field = CandidateField(index.column());
    switch (role) {
    case Qt::DisplayRole:
        // In the display role the photo column shows only whether a photo is stored, 有 or 无, not
        // its stored value.
        if (field == CandidateField::Photo)
            return c.hasPhoto() ? QStringLiteral("有") : QStringLiteral("无");
        return c.trimmed(field);
    case SortRole:
        if (field == CandidateField::Zkcj) {
            bool number = false;
            const double score = c.trimmed(field).toDouble(&number);
            // An empty or non-numeric score sorts as -1, before every real score, so an ascending
            // sort gives "" and text first, then 0, then 85.5.
            return number ? score : -1.0; // no score first
        }
        return data(index, Qt::DisplayRole);
    case IdRole:
        return c.id;
    case OriginRole:
        return c.origin;
    default:
        return {};
    }
}

QVariant CandidateTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // Numbers source rows from 1; the search model replaces this with its own numbering of the
    // rows as displayed.
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section == OriginColumn)
        return QStringLiteral("来源");
    if (section < 0 || section >= Candidate::FieldCount)
        return {};
    return Candidate::fieldLabel(CandidateField(section));
}
