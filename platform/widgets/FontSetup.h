#pragma once

#include <QFont>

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
};
