#pragma once

#include "platform/report/ReportDataSource.h"

class TClientDataSet;

// Reads the report's row from a client dataset: its current row, fields by name.
class ClientDataSetReportSource : public ReportDataSource
{
public:
    explicit ClientDataSetReportSource(TClientDataSet* dataSet) : m_dataSet(dataSet) {}

    QString fieldText(const QString& name) const override;
    QByteArray fieldBytes(const QString& name) const override;

private:
    TClientDataSet* m_dataSet;
};
