#pragma once

#include "platform/report/ReportDataSource.h"
#include "staff/core/Candidate.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// A report's row from one candidate: every column by name (without regard to case), the photo
// as its bytes, and extra fields of the report's own (a line number, say). Without a candidate
// every field is empty, as on the lines of a roster past its last candidate.
class CandidateReportSource : public ReportDataSource
{
public:
    // The names of the extra fields, which read as empty until a candidate gives them a value.
    explicit CandidateReportSource(const QStringList& extraNames = {});

    void setCandidate(const Candidate& candidate, const QByteArray& photo, QMap<QString, QString> extra = {});
    void clear();

    // Raise for a name that is neither a column nor an extra field.
    QString fieldText(const QString& name) const override;
    QByteArray fieldBytes(const QString& name) const override;

private:
    static std::optional<CandidateField> fieldOf(const QString& name);

    std::optional<Candidate> m_candidate;
    QByteArray m_photo;
    QMap<QString, QString> m_extra; // by name in lower case; every extra name is a key
};
