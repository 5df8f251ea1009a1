/*
 * Implements a dataset column as a view on the dataset's private state: every read and write goes
 * to the owning dataset's Private by the field's index, and the field holds no value itself.
 * Graphic fields go to the picture calls, and other fields to the text cell. For fields that are
 * not graphic, AsBytes and SetAsBytes fall back to UTF-8 text.
 */
#include "platform/dataset/TField.h"

#include "base/core/Exception.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TClientDataSet_p.h"

TField::TField(TClientDataSet* dataSet, int index, const wire::FieldDescriptor& descriptor)
    : m_dataSet(dataSet), m_index(index), m_descriptor(descriptor)
{
}

QString TField::FieldName() const
{
    return QString::fromStdString(m_descriptor.name);
}

int TField::Size() const
{
    return m_descriptor.size;
}

bool TField::Required() const
{
    return m_descriptor.required;
}

wire::FieldType TField::DataType() const
{
    return m_descriptor.type;
}

bool TField::IsNull() const
{
    // A graphic field's null test asks about the picture, not the cell that holds its key.
    if (m_descriptor.type == wire::FieldType::Graphic)
        return m_dataSet->d->photoIsNull(m_index);
    return !m_dataSet->d->value(m_index).has_value();
}

QString TField::Text() const
{
    return m_dataSet->d->value(m_index).value_or(QString());
}

void TField::SetText(const QString& text)
{
    m_dataSet->d->checkActive();
    if (m_descriptor.type == wire::FieldType::Graphic)
        throw DatabaseError(
            QStringLiteral("Field '%1' holds a picture and cannot be set from text").arg(FieldName()));
    // Integer text is trimmed, and blank text clears the field instead of raising. For example, "
    // 42 " is stored as "42", and "4x" raises.
    if (m_descriptor.type == wire::FieldType::Integer) {
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty()) {
            Clear();
            return;
        }
        bool ok = false;
        // The text is only checked to parse as a 64-bit integer; the trimmed text itself is
        // stored.
        trimmed.toLongLong(&ok);
        if (!ok)
            throw DatabaseError(QStringLiteral("'%1' is not a valid integer value").arg(text));
        m_dataSet->d->setValue(m_index, trimmed);
        return;
    }
    m_dataSet->d->setValue(m_index, text);
}

void TField::Clear()
{
    if (m_descriptor.type == wire::FieldType::Graphic)
        m_dataSet->d->setPhoto(m_index, QByteArray());
    else
        m_dataSet->d->setValue(m_index, std::nullopt);
}

QByteArray TField::AsBytes() const
{
    if (m_descriptor.type != wire::FieldType::Graphic)
        return Text().toUtf8();
    return m_dataSet->d->photo(m_index);
}

void TField::SetAsBytes(const QByteArray& bytes)
{
    if (m_descriptor.type != wire::FieldType::Graphic) {
        SetText(QString::fromUtf8(bytes));
        return;
    }
    m_dataSet->d->setPhoto(m_index, bytes);
}
