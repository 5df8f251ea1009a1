#pragma once

#include <QString>

#include <optional>
#include <string_view>

// The candidate's middle-school exam number (中考准考证号, column KH): exactly 12 ASCII digits.
namespace ExamNumber {

bool isValid(std::string_view number);
bool isValid(QStringView number);
// Why `number` is not an exam number, in words a candidate understands; nothing when it is one.
std::optional<QString> problem(QStringView number);
// A number as a candidate may type it into a free entry (full-width digits, spaces, hyphens
// between the digits), made plain; check it with isValid afterwards.
QString normalized(QStringView typed);

} // namespace ExamNumber
