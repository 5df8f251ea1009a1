#pragma once

#include "platform/report/ReportFileKind.h"
#include "platform/report/ReportPage.h"

#include <QByteArray>
#include <QString>

#include <vector>

// Reads the report XML (docs/report-format.md). Strict on purpose: a misspelt attribute in a
// hand-edited template must not be ignored silently. Raises Exception naming sourceName and line.
class ReportReader
{
public:
    static std::vector<ReportPage> read(const QByteArray& xml, ReportFileKind kind,
                                        const QString& sourceName);
};
