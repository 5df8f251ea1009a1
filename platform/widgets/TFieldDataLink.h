#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "platform/dataset/TClientDataSet.h"
class TField;

// Ties a control to one field of a dataset's current row, by name. The control hears
// dataChanged() whenever what it shows may have changed: another row, new values, the
// dataset opened or closed.
class TFieldDataLink : public QObject
{
    Q_OBJECT

public:
    explicit TFieldDataLink(QObject* parent = nullptr);

    void setDataSet(TClientDataSet* dataSet);
    TClientDataSet* dataSet() const { return m_dataSet; }
    void setFieldName(const QString& name);
    QString fieldName() const { return m_fieldName; }

    // The bound field, or nullptr while the dataset is closed or has no such field.
    TField* field() const;

signals:
    void dataChanged();

private:
    QPointer<TClientDataSet> m_dataSet;
    QString m_fieldName;
};
