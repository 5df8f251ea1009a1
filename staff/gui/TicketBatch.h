#pragma once

#include "staff/core/Candidate.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>

class CandidateReportSource;
class TfrxDBDataset;
class TfrxReport;

// The admission tickets of many candidates in one report: the candidate client's report engine,
// template and template file rule (PRINTREPORT1.FR3 in the working directory replaces the
// built-in ticket), each candidate's pages after the one before.
class TicketBatch
{
public:
    TicketBatch();
    ~TicketBatch();
    TicketBatch(const TicketBatch&) = delete;
    TicketBatch& operator=(const TicketBatch&) = delete;

    // photos by the candidates' photo keys. Raises as loading or preparing does; nothing of an
    // earlier preparation is left then.
    void prepare(const QList<Candidate>& candidates, const QHash<QString, QByteArray>& photos);

    TfrxReport& report() { return *m_report; }

private:
    std::unique_ptr<TfrxReport> m_report;
    TfrxDBDataset* m_dataSet;
    CandidateReportSource* m_source;
};
