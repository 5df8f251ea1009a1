/*
 * Prints a batch of admission tickets: the constructor wires a report, its dataset and a candidate
 * source together, then prepare reloads the template and adds each candidate's pages in turn,
 * refusing an empty batch.
 */
#include "staff/gui/TicketBatch.h"

#include "base/core/Exception.h"
#include "platform/report/TfrxDBDataset.h"
#include "platform/report/TfrxReport.h"
#include "report/TicketReport.h"
#include "staff/gui/CandidateReportSource.h"

TicketBatch::TicketBatch() : m_report(std::make_unique<TfrxReport>())
{
    m_dataSet = new TfrxDBDataset(m_report.get());
    auto source = std::make_unique<CandidateReportSource>();
    // Kept as a plain pointer because the dataset takes ownership on the next line.
    m_source = source.get();
    m_dataSet->setSource(std::move(source));
    TicketReport::setUp(*m_report, *m_dataSet);
    m_report->fileName.clear();
}

TicketBatch::~TicketBatch() = default;

void TicketBatch::prepare(const QList<Candidate>& candidates, const QHash<QString, QByteArray>& photos)
{
    if (candidates.isEmpty())
        throw Exception(QStringLiteral("没有要打印的考生。"));
    m_report->LoadFromFile(TicketReport::kTemplateFileName, false);
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        // A candidate whose Photo value is not a key in photos gets an empty QByteArray.
        m_source->setCandidate(c, photos.value(c.value(CandidateField::Photo)));
        // The first drops whatever an earlier batch left.
        m_report->PrepareReport(i == 0);
    }
}
