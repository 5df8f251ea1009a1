#include "platform/widgets/FontSetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLineEdit>
#include <QRawFont>
#include <QStandardPaths>

#ifndef Q_OS_WIN
#include <fontconfig/fontconfig.h>
#endif

namespace {
#ifndef Q_OS_WIN
// Debian's fonts-wine ships a Tahoma outside fontconfig's folders.
const char* const s_wineTahoma[] = {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"};

bool fontconfigHas(const char* family)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    const bool found = fonts && fonts->nfont > 0;
    FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

// A folder of links to just those two files, handed to fontconfig: it scans a folder once, keeps
// what it found in its cache, and later starts read the cache instead of opening the fonts. Every
// other file of that folder stays out, so no other family changes. False when the folder cannot
// be made (the caller then adds the files one by one, scanning them).
bool addThroughFontconfigCache()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return false;
    const QString dir = cache + QStringLiteral("/talentreg/fonts");
    if (!QDir().mkpath(dir))
        return false;
    bool any = false;
    for (const char* path : s_wineTahoma) {
        const QString target = QString::fromLatin1(path);
        if (!QFile::exists(target))
            continue;
        const QString link = dir + QLatin1Char('/') + QFileInfo(target).fileName();
        if (QFileInfo(link).symLinkTarget() != target) {
            QFile::remove(link);
            if (!QFile::link(target, link))
                return false;
        }
        any = true;
    }
    return any && FcConfigAppFontAddDir(nullptr,
                                        reinterpret_cast<const FcChar8*>(QFile::encodeName(dir).constData()));
}
#endif
} // namespace

void FontSetup::install()
{
#ifndef Q_OS_WIN
    // Asked of fontconfig rather than Qt, so the folder goes in before Qt lists the fonts it has.
    if (FcInit() && !fontconfigHas("Tahoma")) {
        addThroughFontconfigCache();
        // Qt lists fonts once: when it has already done so, only adding the files themselves helps.
        if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
            for (const char* path : s_wineTahoma) {
                if (QFile::exists(QString::fromLatin1(path)))
                    QFontDatabase::addApplicationFont(QString::fromLatin1(path));
            }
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
