/*
 * Sits over a CandidateTableModel to filter rows by the search text, number the rows as shown, and
 * sort them. Rooms sort by NaturalOrder and scores as numbers through the table's SortRole. Other
 * columns compare cached collation keys, which sortKeys rebuilds whenever the column, the table's
 * revision or its row count differs from the last build.
 */
#include "staff/core/CandidateSearchModel.h"

#include "base/rules/NaturalOrder.h"
#include "staff/core/CandidateTableModel.h"

CandidateSearchModel::CandidateSearchModel(QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortRole(CandidateTableModel::SortRole);
    // Names in the order a Chinese reader expects where the collation knows it.
    setSortLocaleAware(true);
}

// The text is trimmed first, so adding or removing surrounding spaces refilters nothing.
void CandidateSearchModel::setSearchText(const QString& text)
{
    const QString search = text.trimmed();
    if (search == m_search)
        return;
    m_search = search;
    invalidateFilter();
}

// A row passes when the display text of any of the four columns holds the search text as a
// substring, case ignored.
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

// Keys are indexed by source row, which is what lessThan's indexes carry. The static_cast relies
// on lessThan having checked the source with qobject_cast before calling here.
const std::vector<QCollatorSortKey>& CandidateSearchModel::sortKeys(int column) const
{
    const auto* table = static_cast<const CandidateTableModel*>(sourceModel());
    if (m_keysColumn == column && m_keysRevision == table->revision() &&
        m_keys.size() == std::size_t(table->rowCount()))
        return m_keys;
    m_keys.clear();
    m_keys.reserve(std::size_t(table->rowCount()));
    for (int row = 0; row < table->rowCount(); ++row)
        m_keys.push_back(m_collator.sortKey(table->index(row, column).data(sortRole()).toString()));
    m_keysColumn = column;
    m_keysRevision = table->revision();
    return m_keys;
}

// The cached keys are used only for a locale-aware, case-sensitive sort, the settings the
// constructor and QSortFilterProxyModel's defaults give. With any other setting, another source
// model or the score column, the base comparison runs on SortRole.
bool CandidateSearchModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const int column = left.column();
    if (column == CandidateTableModel::column(CandidateField::Kc))
        return NaturalOrder::lessThan(left.data().toString(), right.data().toString());
    // The score sorts as a number; every other column as text, by the collation.
    if (column == CandidateTableModel::column(CandidateField::Zkcj) ||
        !qobject_cast<const CandidateTableModel*>(sourceModel()) || !isSortLocaleAware() ||
        sortCaseSensitivity() != Qt::CaseSensitive)
        return QSortFilterProxyModel::lessThan(left, right);
    const std::vector<QCollatorSortKey>& keys = sortKeys(column);
    return keys[std::size_t(left.row())].compare(keys[std::size_t(right.row())]) < 0;
}
