#include "FontSetup.h"

#include <QFile>
#include <QFontDatabase>
#include <QLineEdit>
#include <QRawFont>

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

void FontSetup::followDrawingFace(QLineEdit* entry)
{
    const QFont designed = entry->font();
    const QRawFont face = QRawFont::fromFont(designed);
    QFont drawing = designed;
    drawing.setFamilies({HanFallback, designed.family()});
    const auto follow = [entry, designed, face, drawing](const QString& text) {
        bool foreign = false;
        for (const char32_t c : text.toUcs4()) {
            if (!face.supportsCharacter(c)) {
                foreign = true;
                break;
            }
        }
        const QFont& wanted = foreign ? drawing : designed;
        if (entry->font() != wanted)
            entry->setFont(wanted);
    };
    QObject::connect(entry, &QLineEdit::textChanged, entry, follow);
    follow(entry->text());
}
