#pragma once

#include <QString>

#include <optional>

// The middle-school entrance exam score (column zkcj), as a candidate adds it: a number from 0 to
// the admission's highest score, with at most one decimal place. The highest is a setting of the
// server, in tenths (750 points: 7500).
namespace Score {

// As a Chinese input method types it: full-width digits and point as ASCII, spaces (ASCII and
// ideographic) around it dropped.
QString normalized(QStringView typed);
// A normalized score: ASCII digits, optionally a point and one digit, at most maxTenths / 10.
bool isValid(QStringView score, qint64 maxTenths);
// Why a normalized score cannot be stored, in words a candidate understands; nothing when it can.
std::optional<QString> problem(QStringView score, qint64 maxTenths);
// The highest score as the candidate reads it: "750", "150.5".
QString maxText(qint64 maxTenths);

} // namespace Score
