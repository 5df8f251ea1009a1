#pragma once

#include <QString>

// Applies a named visual style: a Qt style sheet over the Fusion base style, read from
// "<style directory>/<name>.qss" with the name in lower case and hyphens for spaces
// ("Amethyst Kamri" is ":/styles/amethyst-kamri.qss").
class TStyleManager
{
public:
    // On failure the current look stays and, when asked, the error box says why.
    static bool TrySetStyle(const QString& name, bool showErrorDialog = true);
    // Empty until a style has been applied.
    static QString ActiveStyleName();

    // ":/styles" unless a test points it elsewhere.
    static QString styleDirectory();
    static void setStyleDirectory(const QString& directory);
    static QString fileNameFor(const QString& name);
};
