#pragma once

#include <QString>

// What a candidate's keyboard may bring into a number: a Chinese input method types full-width
// digits and letters and the ideographic space; people group long numbers with spaces or hyphens.
namespace TypedInput {

// The full-width forms of ASCII (U+FF01 to U+FF5E) as ASCII, the ideographic space as a space.
QString halfWidth(QStringView text);
// A number as typed, made plain: halfWidth, every space dropped, and hyphens and dashes between
// its characters dropped (one at either end is kept, so that such a number stays wrong).
QString numberText(QStringView typed);

} // namespace TypedInput
