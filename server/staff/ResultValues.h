#pragma once

#include <QString>

#include <optional>

// What a ticket number (ceshih), room (kc) or verdict (ceshihege) may hold, for a results import
// and for a staff member setting one candidate's results.
namespace ResultValues {

inline constexpr int MaxLength = 64;

// Why `value` (trimmed; empty clears the column) cannot be stored in `field`; nothing when it can.
// A verdict is 合格, 不合格 or empty: anything else would leave a candidate who passed without
// the score entry.
std::optional<QString> problem(int field, const QString& value);
// A bad value as a message shows it: short ones as they are, longer ones only by their length,
// so that an identity number in the wrong column is never echoed.
QString shown(const QString& value);

} // namespace ResultValues
