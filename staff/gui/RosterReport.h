#pragma once

#include "staff/core/Candidate.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

class CandidateReportSource;
class TfrxReport;

// The roster of a room: its candidates in lines with their photos and a column for signatures,
// as many lines to a page as the template has (staff/report/roster.xml; a file ROSTER.FR3 in the
// working directory replaces it, as PRINTREPORT1.FR3 does the ticket). The template names the
// dataset "roster" for the page and "row1", "row2", ... for its lines.
class RosterReport
{
public:
    static inline const QString kTemplateFileName = QStringLiteral("ROSTER.FR3");
    static inline const QString kBuiltInResource = QStringLiteral(":/staff/roster.xml");
    // The fields of "roster"; a line has every column of its candidate and "no", its number.
    static inline const QStringList kPageFields = {QStringLiteral("group"), QStringLiteral("count"),
                                                   QStringLiteral("page"), QStringLiteral("pages")};

    RosterReport();
    ~RosterReport();
    RosterReport(const RosterReport&) = delete;
    RosterReport& operator=(const RosterReport&) = delete;

    // group says what the roster is of ("考场：第3考场"); photos by the candidates' photo keys.
    // Raises as loading or preparing does, and for a template without lines.
    void prepare(const QString& group, const QList<Candidate>& candidates,
                 const QHash<QString, QByteArray>& photos);
    // The lines of one page of the template last loaded.
    int linesPerPage() const { return int(m_lines.size()); }

    TfrxReport& report() { return *m_report; }

private:
    void linkLines(int count);

    std::unique_ptr<TfrxReport> m_report;
    CandidateReportSource* m_page;
    std::vector<CandidateReportSource*> m_lines;
};
