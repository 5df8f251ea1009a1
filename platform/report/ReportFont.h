#pragma once

#include <QColor>
#include <QString>

// A font as a template states it: a family name, a size in points, bold or not.
// Fonts stay in points on every device; the renderer maps families to installed faces.
struct ReportFont
{
    QString family = QStringLiteral("Arial");
    double pointSize = 10.0;
    bool bold = false;
    QColor color = Qt::black;

    // The engine's default text font, for objects that name none: Arial 10 pt, regular, black.
    static ReportFont defaultFont() { return {}; }

    bool operator==(const ReportFont&) const = default;
};
