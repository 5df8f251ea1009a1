#pragma once

#include <string_view>

// The resident identity number of GB 11643: 17 digits and a check character.
namespace IdentityNumber {

// The check character (ISO 7064 MOD 11-2) of the first 17 digits: '0'..'9' or 'X'.
char checkCharacter(std::string_view first17);
// 18 characters, 17 digits and the right check character.
bool isValid(std::string_view number);

} // namespace IdentityNumber
