#pragma once

#include <QColor>

// The system colours the forms are designed in. On Windows they are the user's own; elsewhere
// they are Windows' defaults, so the screens look as designed on any desktop theme.
class SystemColors
{
public:
    static QColor gradientInactiveCaption();
    static QColor btnFace();
    static QColor window();
    static QColor windowText();
};
