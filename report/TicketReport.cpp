#include "TicketReport.h"

#include "Exception.h"
#include "ReportReader.h"
#include "TfrxDBDataset.h"
#include "TfrxReport.h"

#include <QFile>

// Resources of a static library are registered only when asked for by name.
static void initTicketResource()
{
    Q_INIT_RESOURCE(ticket);
}

namespace TicketReport {

std::vector<ReportPage> builtInTemplate()
{
    initTicketResource();
    QFile file(kBuiltInResource);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("内置的准考证模板缺失。"));
    return ReportReader::read(file.readAll(), ReportFileKind::Template, kBuiltInResource);
}

void setUp(TfrxReport& report, TfrxDBDataset& dataSet)
{
    dataSet.UserName = QStringLiteral("frxDBDataset1");
    report.addDataSet(&dataSet);
    report.setBuiltInTemplate(builtInTemplate());
    report.title = QStringLiteral("准考证");
    report.initialZoom = 1.0;
    report.printerName = QStringLiteral("Default");
}

} // namespace TicketReport
