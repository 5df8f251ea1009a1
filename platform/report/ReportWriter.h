#pragma once

#include "platform/report/ReportFileKind.h"
#include "platform/report/ReportPage.h"

#include <QByteArray>

#include <vector>

// Writes pages in the report XML that ReportReader reads.
class ReportWriter
{
public:
    static QByteArray write(const std::vector<ReportPage>& pages, ReportFileKind kind);
};
