/*
 * Loads Qt's own Simplified Chinese catalogue and installs it.
 */
#include "platform/widgets/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace QtTranslations {

void install()
{
    static QTranslator translator;
    // The static translator is non-empty once loaded, so later calls return at once; when neither
    // folder holds the catalogue, a later call tries again.
    if (!translator.isEmpty())
        return;
    const QString name = QStringLiteral("qtbase_zh_CN");
    if (translator.load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        translator.load(name, QCoreApplication::applicationDirPath() + QStringLiteral("/translations")))
        QCoreApplication::installTranslator(&translator);
}

} // namespace QtTranslations
