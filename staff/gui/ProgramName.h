#pragma once

#include <QString>

// The console's name as the office reads it: the main window's title and every message box's caption.
inline QString staffProgramName()
{
    return QStringLiteral("霁川中学特长生管理端");
}
