/*
 * Gathers a dataset's signals into one dataChanged and looks up the bound field by name on each
 * request.
 */
#include "platform/widgets/TFieldDataLink.h"

#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TField.h"

TFieldDataLink::TFieldDataLink(QObject* parent) : QObject(parent) {}

void TFieldDataLink::setDataSet(TClientDataSet* dataSet)
{
    if (m_dataSet == dataSet)
        return;
    // Drops every connection from the old dataset to this link, so a replaced dataset no longer
    // drives the control.
    if (m_dataSet)
        disconnect(m_dataSet, nullptr, this, nullptr);
    m_dataSet = dataSet;
    if (m_dataSet) {
        connect(m_dataSet, &TClientDataSet::activeChanged, this, &TFieldDataLink::dataChanged);
        connect(m_dataSet, &TClientDataSet::currentRowChanged, this, &TFieldDataLink::dataChanged);
        connect(m_dataSet, &TClientDataSet::stateChanged, this, &TFieldDataLink::dataChanged);
        connect(m_dataSet, &TClientDataSet::fieldChanged, this, [this](TField* changed) {
            // Only changes to the bound field pass, matched by name without regard to case, so
            // NAME matches Name.
            if (changed && changed->FieldName().compare(m_fieldName, Qt::CaseInsensitive) == 0)
                emit dataChanged();
        });
    }
    // Emitted even when the new dataset is null, so the control clears.
    emit dataChanged();
}

void TFieldDataLink::setFieldName(const QString& name)
{
    m_fieldName = name;
    emit dataChanged();
}

TField* TFieldDataLink::field() const
{
    if (!m_dataSet || !m_dataSet->Active() || m_fieldName.isEmpty())
        return nullptr;
    // Looked up on every call rather than cached, so fields are found again after the dataset
    // reopens.
    return m_dataSet->FindField(m_fieldName);
}
