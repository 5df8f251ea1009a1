#pragma once

#include <QString>
#include <QStringList>

// The order in which the office reads rooms and other names with numbers in them: a run of
// digits compares by its value, so 第2考场 comes before 第10考场; the rest compares as text.
// The console's filters, print dialogs, list and counts all sort rooms by it.
namespace NaturalOrder {

// Negative, zero or positive as `a` comes before, with or after `b`.
int compare(QStringView a, QStringView b);
inline bool lessThan(QStringView a, QStringView b)
{
    return compare(a, b) < 0;
}
QStringList sorted(QStringList values);

} // namespace NaturalOrder
