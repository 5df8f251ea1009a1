#pragma once

#include <QCollator>
#include <QSortFilterProxyModel>

#include <vector>

// The list as the view shows it: sorted by any column (rooms in their natural order), numbered
// 1, 2, 3… down the rows as they are shown, and narrowed by the search box to the candidates whose
// exam number, name, identity number or phone holds the text typed (case aside, for a final X).
class CandidateSearchModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit CandidateSearchModel(QObject* parent = nullptr);

    QString searchText() const { return m_search; }
    void setSearchText(const QString& text);

    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    // The collation keys of one column's texts, by source row, made once for each content of the
    // list: two keys compare as bytes, where two texts are collated afresh for every comparison,
    // some two million of them to sort 100,000 rows.
    const std::vector<QCollatorSortKey>& sortKeys(int column) const;

    QString m_search;
    // The default locale's collation, as a locale-aware sort compares texts.
    QCollator m_collator;
    mutable std::vector<QCollatorSortKey> m_keys;
    mutable int m_keysColumn = -1;
    mutable quint64 m_keysRevision = 0;
};
