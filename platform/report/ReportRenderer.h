#pragma once

#include "platform/report/ReportFont.h"
#include "platform/report/ReportPage.h"

#include <QFont>
#include <QPageLayout>
#include <QString>

#include <vector>

class QIODevice;
class QPagedPaintDevice;
class QPainter;

// Draws prepared pages. Millimetres become device pixels by the painter device's own
// resolution and fonts are set in points, so a page looks the same on screen, paper and PDF.
class ReportRenderer
{
public:
    // The fallback for Han text: pinned, so that fontconfig never picks the Japanese face.
    static const QString kHanFamily;
    // A text that does not fit its box is drawn smaller, down to this size (or its own when that
    // is smaller), then wrapped within the box.
    static constexpr double kMinFitPointSize = 6.0;

    // The paper's top-left corner is at the painter's origin.
    static void drawPage(QPainter& painter, const ReportPage& page);

    // Each page on a sheet of its own, laid out as the device's page layout says; the
    // device is expected to print from the paper's corner (full page).
    static void drawPages(QPainter& painter, QPagedPaintDevice& device, const std::vector<ReportPage>& pages);

    // A4 or whatever paper each page names, into a file readable by its owner alone. Raises
    // Exception when the file cannot be written.
    static void writePdf(const std::vector<ReportPage>& pages, const QString& fileName, const QString& title);
    // The same into an open device, which the caller commits; raises when the PDF cannot be drawn.
    static void writePdf(const std::vector<ReportPage>& pages, QIODevice& device, const QString& title);

    // The paper of a page, without margins: objects are placed from the paper's corner.
    static QPageLayout pageLayout(const ReportPage& page);

    static QFont toQFont(const ReportFont& font);
    // An installed family for the name a template uses ("Arial" is "Liberation Sans" where
    // Arial itself is missing: the same metrics).
    static QString installedFamily(const QString& family);
    // Where an object lands on the device, in device pixels.
    static QRectF deviceRect(const QPainter& painter, const ReportPage& page, const QRectF& mm);
    // The text as drawn: tabs have no glyph in our fonts, so they become spaces; line breaks
    // become line separators.
    static QString drawnText(const QString& content);
};
