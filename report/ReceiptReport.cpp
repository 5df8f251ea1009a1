#include "report/ReceiptReport.h"

#include "base/core/Exception.h"
#include "platform/report/ReportReader.h"

#include <QFile>

// Resources of a static library are registered only when asked for by name.
static void initReceiptResource()
{
    Q_INIT_RESOURCE(ticket);
}

namespace ReceiptReport {

std::vector<ReportPage> builtInTemplate()
{
    // Compiled in, so read once: the server draws a document per download from it.
    static const std::vector<ReportPage> pages = [] {
        initReceiptResource();
        QFile file(kBuiltInResource);
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("内置的报名回执模板缺失。"));
        return ReportReader::read(file.readAll(), ReportFileKind::Template, kBuiltInResource);
    }();
    return pages;
}

} // namespace ReceiptReport
