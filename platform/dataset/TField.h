#pragma once

#include "base/wire/FieldDescriptor.h"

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

    // Raises DatabaseError on a closed dataset. A graphic field's text is its picture key.
    bool IsNull() const;
    QString Text() const;
    // Outside insert or edit state puts the row into edit state. Raises DatabaseError for text
    // that is not an integer in an integer field, and for a graphic field (use SetAsBytes).
    void SetText(const QString& text);
    QString AsString() const { return Text(); }
    void SetAsString(const QString& text) { SetText(text); }
    void Clear(); // sets null

    // A graphic field's picture: fetched from the server when first read, then kept.
    // Empty when the row has none. Raises ConnectionError when the fetch fails.
    QByteArray AsBytes() const;
    void SetAsBytes(const QByteArray& bytes); // like SetText: puts the row into edit state

private:
    friend class TClientDataSet;
    void setDescriptor(const wire::FieldDescriptor& descriptor) { m_descriptor = descriptor; }

    TClientDataSet* m_dataSet;
    int m_index;
    wire::FieldDescriptor m_descriptor;
};
