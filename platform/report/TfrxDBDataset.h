#pragma once

#include "platform/report/ReportDataSource.h"

#include <QObject>
#include <QString>

#include <memory>

// A report's link to a dataset, named in expressions by UserName. Its range is the
// current row only: a report prints exactly one record.
class TfrxDBDataset : public QObject
{
    Q_OBJECT

public:
    explicit TfrxDBDataset(QObject* owner = nullptr);
    ~TfrxDBDataset() override;

    QString UserName = QStringLiteral("frxDBDataset1");

    void setSource(std::unique_ptr<ReportDataSource> source);
    ReportDataSource* source() const { return m_source.get(); }

    // Raise when no source is set, or as the source does.
    QString fieldText(const QString& name) const;
    QByteArray fieldBytes(const QString& name) const;

private:
    const ReportDataSource& requireSource() const;

    std::unique_ptr<ReportDataSource> m_source;
};
