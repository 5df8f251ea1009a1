#pragma once

#include "platform/report/ReportObject.h"

#include <QMarginsF>
#include <QSizeF>
#include <QString>

#include <vector>

// A page of a template or of a prepared report: paper, margins, font and objects in
// drawing order (later ones over earlier ones).
struct ReportPage
{
    static constexpr int kPaperA4 = 9;

    QString name;
    int paperCode = kPaperA4;
    QSizeF paperSize{210.0, 297.0};            // mm, as oriented
    QMarginsF margins{10.0, 10.0, 10.0, 10.0}; // mm
    ReportFont font;
    std::vector<ReportObject> objects;

    bool landscape() const { return paperSize.width() > paperSize.height(); }

    bool operator==(const ReportPage&) const = default;
};
