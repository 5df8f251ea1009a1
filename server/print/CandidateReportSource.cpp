/*
 * Answers the report engine's reads: text from the values added by set, else from the row's column
 * of that name, and bytes for the photo field only.
 */
#include "server/print/CandidateReportSource.h"

#include "base/core/Exception.h"

CandidateReportSource::CandidateReportSource(CandidateRow row, QByteArray photo)
    : m_row(std::move(row)), m_photo(std::move(photo))
{
}

QString CandidateReportSource::fieldText(const QString& name) const
{
    // Looked up lower-cased first, so an added value wins over a column.
    const auto extra = m_extra.constFind(name.toLower());
    if (extra != m_extra.constEnd())
        return *extra;
    const std::optional<int> field = CandidateSchema::fieldByName(name.toStdString());
    if (!field || *field == CandidateSchema::Photo)
        throw DatabaseError(QStringLiteral("Field '%1' not found").arg(name));
    // A null column reads as empty text.
    return QString::fromStdString(m_row.values[std::size_t(*field)].value_or(std::string()));
}

QByteArray CandidateReportSource::fieldBytes(const QString& name) const
{
    if (CandidateSchema::fieldByName(name.toStdString()) != CandidateSchema::Photo)
        throw DatabaseError(QStringLiteral("Field '%1' is not a picture").arg(name));
    return m_photo;
}
