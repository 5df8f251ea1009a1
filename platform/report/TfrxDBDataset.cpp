/*
 * Owns at most one data source and forwards field reads to it. requireSource raises an Exception
 * naming UserName when no source has been set.
 */
#include "platform/report/TfrxDBDataset.h"

#include "base/core/Exception.h"

TfrxDBDataset::TfrxDBDataset(QObject* owner) : QObject(owner) {}

TfrxDBDataset::~TfrxDBDataset() = default;

void TfrxDBDataset::setSource(std::unique_ptr<ReportDataSource> source)
{
    // Setting a new source destroys the previous one; passing null disconnects the dataset.
    m_source = std::move(source);
}

QString TfrxDBDataset::fieldText(const QString& name) const
{
    return requireSource().fieldText(name);
}

QByteArray TfrxDBDataset::fieldBytes(const QString& name) const
{
    return requireSource().fieldBytes(name);
}

const ReportDataSource& TfrxDBDataset::requireSource() const
{
    if (!m_source)
        throw Exception(QStringLiteral("报表数据集“%1”没有连接数据。").arg(UserName));
    return *m_source;
}
