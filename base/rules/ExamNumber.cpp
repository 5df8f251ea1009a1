/*
 * Checks exam numbers as exactly ExamNumberWidth ASCII digits, with one overload for
 * std::string_view and one for QStringView, and wraps the check in a candidate-facing message.
 */
#include "base/rules/ExamNumber.h"

#include "base/candidate/CandidateSchema.h"
#include "base/rules/TypedInput.h"

#include <algorithm>

namespace ExamNumber {

namespace {
template <typename Char> bool isAsciiDigit(Char c)
{
    return c >= Char('0') && c <= Char('9');
}
} // namespace

bool isValid(std::string_view number)
{
    return number.size() == std::size_t(CandidateSchema::ExamNumberWidth) &&
           std::all_of(number.begin(), number.end(), isAsciiDigit<char>);
}

bool isValid(QStringView number)
{
    return number.size() == CandidateSchema::ExamNumberWidth &&
           std::all_of(number.begin(), number.end(), [](QChar c) { return isAsciiDigit(c.unicode()); });
}

std::optional<QString> problem(QStringView number)
{
    if (isValid(number))
        return std::nullopt;
    return QStringLiteral("中考准考证号必须是12位数字，请核对考号");
}

QString normalized(QStringView typed)
{
    return TypedInput::numberText(typed);
}

} // namespace ExamNumber
