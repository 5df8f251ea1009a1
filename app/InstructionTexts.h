#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

struct AdmissionDates;

// The main window's instructions, whose dates are the calendar's: the registration deadline in
// Memo1's second rule and the lookup action's hint, the print start in its third rule and the hint.
// With the built-in dates they read exactly as they always have ("2018年6月17日24:00", "6月19日").
namespace InstructionTexts {

// Memo1's nine lines.
QStringList rules(const AdmissionDates& dates);
// Button2's hover hint.
QString lookupHint(const AdmissionDates& dates);

} // namespace InstructionTexts
