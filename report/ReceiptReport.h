#pragma once

#include "platform/report/ReportPage.h"

#include <QString>

#include <vector>

// The registration's receipt, which the web front gives the candidate as PDF: its built-in
// template, read by the same engine as the admission ticket. Its fields are the candidate's row
// and the receipt's own values (registered, sfzmasked, sexshown, subject, deadline, printing,
// results, scores, office).
namespace ReceiptReport {

inline const QString kBuiltInResource = QStringLiteral(":/report/receipt.xml");

std::vector<ReportPage> builtInTemplate();

} // namespace ReceiptReport
