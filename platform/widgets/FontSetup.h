#pragma once

#include <QFont>

class QLineEdit;

// The forms are designed in Tahoma with pixel heights. Han text has no glyphs in Tahoma or
// Arial; without a pinned fallback, fontconfig picks the Japanese shapes on a machine whose
// locale is not Chinese.
class FontSetup
{
public:
    static inline const QString HanFallback = QStringLiteral("Noto Sans CJK SC");

    // Call once the application object exists.
    static void install();
    // Tahoma at a pixel height, as the forms give their fonts (8 pt at 96 dpi is 11 px).
    static QFont tahoma(int pixelSize, bool bold = false);

    // An entry centres its line on the height of its font's first face, whatever face draws the
    // text; Tahoma's is far lower than the Han face's, which puts Han against the top border.
    // From here on, while the entry's text holds characters its font's face lacks, the entry is
    // set in the face that draws them. Call once the entry has its font.
    static void followDrawingFace(QLineEdit* entry);
};
