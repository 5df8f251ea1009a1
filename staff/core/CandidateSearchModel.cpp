#include "staff/core/CandidateSearchModel.h"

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
         {CandidateField::KH, CandidateField::StudentName, CandidateField::Sfz}) {
        const QModelIndex index =
            sourceModel()->index(sourceRow, CandidateTableModel::column(field), sourceParent);
        if (index.data().toString().contains(m_search, Qt::CaseInsensitive))
            return true;
    }
    return false;
}
