/*
 * Draws the ticket and the receipt as PDF bytes. Each call first checks for a QGuiApplication,
 * then builds its own report and dataset over a CandidateReportSource. pdfOf then prepares the
 * pages and writes them to memory.
 */
#include "server/print/CandidateDocuments.h"

#include "base/core/Exception.h"
#include "platform/report/ReportRenderer.h"
#include "platform/report/TfrxDBDataset.h"
#include "platform/report/TfrxReport.h"
#include "report/ReceiptReport.h"
#include "report/TicketReport.h"
#include "server/print/CandidateReportSource.h"

#include <QBuffer>
#include <QGuiApplication>

#include <memory>

namespace {

QByteArray pdfOf(TfrxReport& report)
{
    // Pages must be prepared before preparedPages() has anything to write.
    report.PrepareReport(true);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ReportRenderer::writePdf(report.preparedPages(), buffer, report.title);
    buffer.close();
    return bytes;
}

void requireGui()
{
    if (!CandidateDocuments::available())
        throw Exception(QStringLiteral("这个进程不能生成 PDF（没有图形应用对象）。"));
}

} // namespace

namespace CandidateDocuments {

bool available()
{
    // False both with no application object and with a plain QCoreApplication.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

QByteArray ticketPdf(const CandidateRow& row, const QByteArray& photo)
{
    requireGui();
    TfrxReport report;
    TfrxDBDataset dataSet;
    dataSet.setSource(std::make_unique<CandidateReportSource>(row, photo));
    // As the school computers set it up, the built-in template and all.
    TicketReport::setUp(report, dataSet);
    return pdfOf(report);
}

QByteArray receiptPdf(const CandidateRow& row, const Receipt& receipt)
{
    requireGui();
    // An empty photo, so fieldBytes answers with no bytes.
    auto source = std::make_unique<CandidateReportSource>(row, QByteArray());
    // set lower-cases these names, and they win over a column of the same name when the template
    // reads them.
    source->set(QStringLiteral("registered"), receipt.registered);
    source->set(QStringLiteral("sfzmasked"), receipt.identityMasked);
    source->set(QStringLiteral("sexshown"), receipt.sex);
    source->set(QStringLiteral("subject"), receipt.subject);
    source->set(QStringLiteral("deadline"), receipt.deadline);
    source->set(QStringLiteral("printing"), receipt.printing);
    source->set(QStringLiteral("results"), receipt.results);
    source->set(QStringLiteral("scores"), receipt.scores);
    source->set(QStringLiteral("office"), receipt.office);
    TfrxReport report;
    TfrxDBDataset dataSet;
    // Named and added to the report by hand, with the receipt's built-in template set after it.
    dataSet.UserName = QStringLiteral("frxDBDataset1");
    dataSet.setSource(std::move(source));
    report.addDataSet(&dataSet);
    report.setBuiltInTemplate(ReceiptReport::builtInTemplate());
    report.title = QStringLiteral("报名回执");
    return pdfOf(report);
}

} // namespace CandidateDocuments
