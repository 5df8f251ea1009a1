#pragma once

#include "platform/report/ReportDataSource.h"
#include "server/store/CandidateRow.h"

#include <QByteArray>
#include <QHash>

// One stored candidate as the report engine reads a row: the table's columns by name without
// regard to case, as the candidate computers see them, and the photo's bytes. Values of a
// document's own (a receipt's dates) are added by name.
class CandidateReportSource : public ReportDataSource
{
public:
    CandidateReportSource(CandidateRow row, QByteArray photo);

    // Overrides or adds a text field (lower-case name).
    void set(const QString& name, const QString& text) { m_extra.insert(name.toLower(), text); }

    QString fieldText(const QString& name) const override;
    QByteArray fieldBytes(const QString& name) const override;

private:
    CandidateRow m_row;
    QByteArray m_photo;
    QHash<QString, QString> m_extra;
};
