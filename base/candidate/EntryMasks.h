#pragma once

#include <QString>

// The edit masks of the two numbers a registration types, shared by the registration form, the
// lookup form and the staff console's card, so that a correction holds what a registration would.
// "0" a required digit, ">a<" one letter or digit in upper case; the literal characters are kept
// and an unfilled place is a space, so a value is always the column's full width.
namespace EntryMasks {

QString examNumber();     // "000000000000;1; ": the 12 digits of the exam number
QString identityNumber(); // "00000000000000000>a<;1; ": 17 digits and the check character

} // namespace EntryMasks
