/*
 * Judges a filled name field: a blank entry or one with any Han character passes; otherwise the
 * message depends on whether the text looks like a number.
 */
#include "base/rules/CandidateName.h"

#include <QList>

namespace CandidateName {

namespace {
bool hasHan(QStringView text)
{
    // UCS-4 lets a Han character stored as a surrogate pair be judged by its whole code point.
    for (const char32_t c : text.toUcs4()) {
        if (QChar::script(c) == QChar::Script_Han)
            return true;
    }
    return false;
}

// Digits, perhaps grouped by spaces or hyphens, perhaps an identity number's check character.
bool looksLikeNumber(QStringView text)
{
    bool digit = false;
    for (QChar c : text) {
        if (c.isDigit())
            digit = true;
        else if (!c.isSpace() && c != QLatin1Char('-') && c != QLatin1Char('x') && c != QLatin1Char('X'))
            return false;
    }
    return digit;
}
} // namespace

std::optional<QString> problem(QStringView name)
{
    const QStringView trimmed = name.trimmed();
    // Han is checked first, so a name mixing Han and digits passes.
    if (trimmed.isEmpty() || hasHan(trimmed))
        return std::nullopt;
    if (looksLikeNumber(trimmed))
        return QStringLiteral("姓名栏里填的是数字：请填写考生本人的姓名（身份证号、中考准考证号有各自的栏）");
    return QStringLiteral("姓名中没有汉字：请按身份证填写考生的中文姓名");
}

} // namespace CandidateName
