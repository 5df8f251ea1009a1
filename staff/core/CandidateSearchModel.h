#pragma once

#include <QSortFilterProxyModel>

// The list as the view shows it: sorted by any column, and narrowed by the search box to the
// candidates whose exam number, name or identity number holds the text typed (case aside,
// for a final X).
class CandidateSearchModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit CandidateSearchModel(QObject* parent = nullptr);

    QString searchText() const { return m_search; }
    void setSearchText(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString m_search;
};
