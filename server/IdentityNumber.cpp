/*
 * Checks an 18-character identity number: 17 digits, then a check character chosen by a weighted
 * digit sum modulo 11.
 */
#include "IdentityNumber.h"

namespace IdentityNumber {

char checkCharacter(std::string_view first17)
{
    static constexpr int Weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static constexpr char Checks[] = "10X98765432";
    int sum = 0;
    for (int i = 0; i < 17 && i < int(first17.size()); ++i)
        sum += (first17[i] - '0') * Weights[i];
    return Checks[sum % 11];
}

bool isValid(std::string_view number)
{
    if (number.size() != 18)
        return false;
    for (int i = 0; i < 17; ++i) {
        if (number[i] < '0' || number[i] > '9')
            return false;
    }
    // Compared exactly, so a lowercase 'x' never matches a computed 'X'.
    return number[17] == checkCharacter(number.substr(0, 17));
}

} // namespace IdentityNumber
