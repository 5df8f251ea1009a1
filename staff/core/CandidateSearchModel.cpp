#include "staff/core/CandidateSearchModel.h"

#include "base/rules/NaturalOrder.h"
#include "staff/core/CandidateTableModel.h"

CandidateSearchModel::CandidateSearchModel(QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortRole(CandidateTableModel::SortRole);
    // Names in the order a Chinese reader expects where the collation knows it.
    setSortLocaleAware(true);
}

void CandidateSearchModel::setSearchText(const QString& text)
{
    const QString search = text.trimmed();
    if (search == m_search)
        return;
    m_search = search;
    invalidateFilter();
}

bool CandidateSearchModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (m_search.isEmpty())
        return true;
    for (const CandidateField field :
         {CandidateField::KH, CandidateField::StudentName, CandidateField::Sfz, CandidateField::Tel}) {
        const QModelIndex index =
            sourceModel()->index(sourceRow, CandidateTableModel::column(field), sourceParent);
        if (index.data().toString().contains(m_search, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QVariant CandidateSearchModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The row's place in the list as shown, not its place in the list as fetched.
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return section + 1;
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

bool CandidateSearchModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    if (left.column() == CandidateTableModel::column(CandidateField::Kc))
        return NaturalOrder::lessThan(left.data().toString(), right.data().toString());
    return QSortFilterProxyModel::lessThan(left, right);
}
