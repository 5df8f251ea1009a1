#include "forms/FieldLabel.h"

#include "platform/widgets/FontSetup.h"

#include <QColor>
#include <QLabel>
#include <QPalette>

QLabel* FieldLabel::create(QWidget* parent, const char* name, const QRect& geometry, const QString& caption)
{
    constexpr int PixelSize = 16; // 12 pt at 96 dpi
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setTextFormat(Qt::PlainText);
    // Centred both ways: the Han fallback face makes the line taller than the label.
    label->setAlignment(Qt::AlignCenter);
    label->setFont(FontSetup::tahoma(PixelSize, true));
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, QColor(192, 192, 192));
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    label->setPalette(palette);
    return label;
}
