/*
 * Checks an 18-character identity number and reports the first fault it finds: a space marking an
 * unfilled place, a wrong length, a non-digit among the first 17, a bad last character, then a
 * check character that disagrees with the weighted sum; isValid and sex rest on the same digit
 * rules.
 */
#include "base/rules/IdentityNumber.h"

#include "base/rules/TypedInput.h"

#include <algorithm>

namespace IdentityNumber {

namespace {
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

char checkCharacter(std::string_view first17)
{
    static constexpr int Weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static constexpr char Checks[] = "10X98765432";
    int sum = 0;
    for (int i = 0; i < 17 && i < int(first17.size()); ++i)
        sum += (first17[i] - '0') * Weights[i];
    // The sum's remainder indexes the table: a sum of 24 leaves 2 and gives 'X', a sum of 100
    // leaves 1 and gives '0'.
    return Checks[sum % 11];
}

std::optional<QString> problem(std::string_view number)
{
    // The client's entry leaves an unfilled place as a space: such a number is incomplete,
    // not wrong, and the candidate is told so.
    if (number.size() == 18 && number.find(' ') != std::string_view::npos) {
        if (number.find(' ') == 17 && std::all_of(number.begin(), number.begin() + 17, isDigit))
            return QStringLiteral("身份证号不完整：请填写第18位（数字或X）");
        return QStringLiteral("身份证号不完整：请填写全部18位");
    }
    if (number.size() != 18)
        return QStringLiteral("身份证号应为18位：17位数字加最后一位数字或X，请核对");
    if (!std::all_of(number.begin(), number.begin() + 17, isDigit))
        return QStringLiteral("身份证号的前17位必须是数字，请核对");
    // A lower-case x counts as X here, so input need not be upper-cased first.
    const char last = number[17] == 'x' ? 'X' : number[17];
    if (!isDigit(last) && last != 'X')
        return QStringLiteral("身份证号的最后一位必须是数字或X，请核对");
    if (last != checkCharacter(number.substr(0, 17)))
        return QStringLiteral("身份证号有误（最后一位校验码与前17位不符），请核对后重新填写");
    return std::nullopt;
}

bool isValid(std::string_view number)
{
    return !problem(number);
}

QString normalized(QStringView typed)
{
    QString number = TypedInput::numberText(typed);
    number.replace(QLatin1Char('x'), QLatin1Char('X'));
    return number;
}

std::optional<QString> sex(std::string_view number)
{
    if (number.size() < 17 || !std::all_of(number.begin(), number.begin() + 17, isDigit))
        return std::nullopt;
    return (number[16] - '0') % 2 ? QStringLiteral("男") : QStringLiteral("女");
}

} // namespace IdentityNumber
