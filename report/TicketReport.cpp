#include "report/TicketReport.h"

#include "base/core/Exception.h"
#include "platform/report/ReportReader.h"
#include "platform/report/TfrxDBDataset.h"
#include "platform/report/TfrxReport.h"

#include <QFile>

// Resources of a static library are registered only when asked for by name.
static void initTicketResource()
{
    Q_INIT_RESOURCE(ticket);
}

namespace TicketReport {

std::vector<ReportPage> builtInTemplate()
{
    // Compiled in, so read once: the server draws a document per download from it.
    static const std::vector<ReportPage> pages = [] {
        initTicketResource();
        QFile file(kBuiltInResource);
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("内置的准考证模板缺失。"));
        return ReportReader::read(file.readAll(), ReportFileKind::Template, kBuiltInResource);
    }();
    return pages;
}

void setUp(TfrxReport& report, TfrxDBDataset& dataSet)
{
    dataSet.UserName = QStringLiteral("frxDBDataset1");
    report.addDataSet(&dataSet);
    report.setBuiltInTemplate(builtInTemplate());
    report.title = QStringLiteral("准考证");
    // "准考证-201801000001.pdf": each candidate's file under a name of its own.
    report.fileName = QStringLiteral("准考证-[frxDBDataset1.\"kh\"]");
    report.initialZoom = 1.0;
    report.printerName = QStringLiteral("Default");
}

} // namespace TicketReport
