#pragma once

#include <QLineEdit>

class TClientDataSet;
class TFieldDataLink;

// An entry that shows a field of the current row. Typing writes the field at once, which
// puts the row into edit state, so the next Post (a search posts first) keeps the typing.
class TDBEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TDBEdit(QWidget* parent = nullptr);

    void setDataSet(TClientDataSet* dataSet);
    void setDataField(const QString& name);
    QString dataField() const;

private:
    void refresh();
    void writeField(const QString& text);

    TFieldDataLink* m_link;
    bool m_refreshing = false;
};
