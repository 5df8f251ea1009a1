#pragma once

#include <QLabel>

class TClientDataSet;
class TFieldDataLink;

// A label that shows a field of the current row.
class TDBText : public QLabel
{
    Q_OBJECT

public:
    explicit TDBText(QWidget* parent = nullptr);

    void setDataSet(TClientDataSet* dataSet);
    void setDataField(const QString& name);
    QString dataField() const;

private:
    void refresh();

    TFieldDataLink* m_link;
};
