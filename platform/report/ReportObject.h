#pragma once

#include "platform/report/ReportFont.h"

#include <QByteArray>
#include <QRectF>
#include <QString>

// One object of a report page. Geometry is in millimetres from the top-left corner of the
// area inside the page margins.
struct ReportObject
{
    enum class Kind
    {
        Text,    // fixed content, printed as written
        Field,   // content with [dataset."field"] expressions, resolved when preparing
        Picture, // bound to a field, or carrying its own picture bytes
    };

    Kind kind = Kind::Text;
    QString name;
    QRectF rect; // mm
    ReportFont font;
    bool parentFont = false; // take the page's font instead of the engine default
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    bool wordWrap = true;
    bool frame = false; // a thin box around the object
    QString content;    // Text and Field

    // Picture
    QString dataSet;
    QString field;
    QByteArray pictureData; // encoded image (PNG, JPEG, ...); empty draws nothing
    bool keepAspect = true;
    bool highQuality = false; // smooth scaling; plain is nearest-pixel

    bool operator==(const ReportObject&) const = default;
};
