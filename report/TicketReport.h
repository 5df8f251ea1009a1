#pragma once

#include "platform/report/ReportPage.h"

#include <QString>

#include <vector>

class TfrxDBDataset;
class TfrxReport;

// The admission ticket's report settings: the built-in template, compiled in, and how the
// lookup form's report and its dataset link are set up to print it.
namespace TicketReport {

// Read from the working directory at print time; when present it replaces the built-in layout.
inline const QString kTemplateFileName = QStringLiteral("PRINTREPORT1.FR3");
inline const QString kBuiltInResource = QStringLiteral(":/report/ticket.xml");

std::vector<ReportPage> builtInTemplate();

// Gives the report the built-in template, links the dataset as "frxDBDataset1", and sets the
// preview and printer: 100 %, the default printer, one page per sheet.
void setUp(TfrxReport& report, TfrxDBDataset& dataSet);

} // namespace TicketReport
