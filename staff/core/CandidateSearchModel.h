#pragma once

#include <QSortFilterProxyModel>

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
    QString m_search;
};
