/*
 * Supplies each design colour through systemColor: on Windows it reads GetSysColor for the index,
 * and elsewhere it returns the fixed fallback each getter passes.
 */
#include "platform/widgets/SystemColors.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {
QColor systemColor([[maybe_unused]] int index, const QColor& fallback)
{
#ifdef Q_OS_WIN
    const COLORREF c = GetSysColor(index);
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
#else
    return fallback;
#endif
}

#ifndef Q_OS_WIN
// Outside Windows these names let the getters compile unchanged; systemColor ignores the index
// there, so only the fallbacks count.
enum
{
    COLOR_WINDOW = 5,
    COLOR_WINDOWTEXT = 8,
    COLOR_BTNFACE = 15,
    COLOR_GRADIENTINACTIVECAPTION = 28
};
#endif
} // namespace

QColor SystemColors::gradientInactiveCaption()
{
    return systemColor(COLOR_GRADIENTINACTIVECAPTION, QColor(215, 228, 242));
}

QColor SystemColors::btnFace()
{
    return systemColor(COLOR_BTNFACE, QColor(240, 240, 240));
}

QColor SystemColors::window()
{
    return systemColor(COLOR_WINDOW, QColor(255, 255, 255));
}

QColor SystemColors::windowText()
{
    return systemColor(COLOR_WINDOWTEXT, QColor(0, 0, 0));
}
