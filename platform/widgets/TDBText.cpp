/*
 * A plain-text label kept in step with one field through TFieldDataLink: every dataChanged
 * rewrites the text from the field.
 */
#include "platform/widgets/TDBText.h"

#include "platform/dataset/TField.h"
#include "platform/widgets/TFieldDataLink.h"

TDBText::TDBText(QWidget* parent) : QLabel(parent), m_link(new TFieldDataLink(this))
{
    setTextFormat(Qt::PlainText);
    connect(m_link, &TFieldDataLink::dataChanged, this, &TDBText::refresh);
}

void TDBText::setDataSet(TClientDataSet* dataSet)
{
    m_link->setDataSet(dataSet);
}

void TDBText::setDataField(const QString& name)
{
    m_link->setFieldName(name);
}

QString TDBText::dataField() const
{
    return m_link->fieldName();
}

void TDBText::refresh()
{
    TField* f = m_link->field();
    // No field, because the dataset is closed or the name is unknown, empties the label.
    setText(f ? f->Text() : QString());
}
