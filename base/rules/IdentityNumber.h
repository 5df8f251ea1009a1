#pragma once

#include <QString>

#include <optional>
#include <string_view>

// The resident identity number of GB 11643: 17 digits and a check character.
namespace IdentityNumber {

// The check character (ISO 7064 MOD 11-2) of the first 17 digits: '0'..'9' or 'X'.
char checkCharacter(std::string_view first17);
// Why `number` is not a complete, valid identity number, in words a candidate understands;
// nothing when it is one. A lower-case x is taken as the check character X.
std::optional<QString> problem(std::string_view number);
bool isValid(std::string_view number);
// A number as a candidate may type it into a free entry (full-width digits, spaces, hyphens between
// the digits, a lower-case x), made plain with the check character X; check it afterwards.
QString normalized(QStringView typed);
// The holder's sex as the number tells it (the 17th digit: odd for men): "男" or "女"; nothing when
// the first 17 characters are not digits.
std::optional<QString> sex(std::string_view number);

} // namespace IdentityNumber
