#pragma once

#include "FieldDescriptor.h"

#include <QByteArray>
#include <QString>

class TClientDataSet;

// One column of a client dataset, read and written through the current row.
class TField
{
public:
    TField(TClientDataSet* dataSet, int index, const wire::FieldDescriptor& descriptor);

    QString FieldName() const;
    int Index() const { return m_index; }
    int Size() const;
    bool Required() const;
    wire::FieldType DataType() const;

    // Raises DatabaseError on a closed dataset.
    bool IsNull() const;
    QString Text() const;
    void SetText(const QString& text);        // outside insert or edit state puts the row into edit state
    QString AsString() const { return Text(); }
    void SetAsString(const QString& text) { SetText(text); }
    void Clear();                              // sets null

    // A graphic field's picture: fetched from the server when first read.
    QByteArray AsBytes() const;
    void SetAsBytes(const QByteArray& bytes);

private:
    TClientDataSet* m_dataSet;
    int m_index;
    wire::FieldDescriptor m_descriptor;
};
