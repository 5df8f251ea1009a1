#include "FontSetup.h"

#include <QFile>
#include <QFontDatabase>

namespace {
// Debian's fonts-wine ships a Tahoma outside fontconfig's folders.
const char* const s_wineTahoma[] = {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"};
} // namespace

void FontSetup::install()
{
#ifndef Q_OS_WIN
    if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
        for (const char* path : s_wineTahoma) {
            if (QFile::exists(QString::fromLatin1(path)))
                QFontDatabase::addApplicationFont(QString::fromLatin1(path));
        }
    }
#endif
    for (const QString& family : {QStringLiteral("Tahoma"), QStringLiteral("Arial")}) {
        if (!QFont::substitutes(family).contains(HanFallback))
            QFont::insertSubstitution(family, HanFallback);
    }
}

QFont FontSetup::tahoma(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}
