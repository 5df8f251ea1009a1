#include "platform/report/ClientDataSetReportSource.h"

#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TField.h"

// FieldByName raises on a closed dataset or an unknown name, which is what a report wants.
QString ClientDataSetReportSource::fieldText(const QString& name) const
{
    return m_dataSet->FieldByName(name)->Text();
}

QByteArray ClientDataSetReportSource::fieldBytes(const QString& name) const
{
    // Empty for a candidate without a photo.
    return m_dataSet->FieldByName(name)->AsBytes();
}
