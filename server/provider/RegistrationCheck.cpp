/*
 * Checks a registration's columns in field order and returns the first problem as a message. On
 * success it rewrites the identity number's check character and derives the sex column from that
 * number.
 */
#include "server/provider/RegistrationCheck.h"

#include "base/rules/CandidateName.h"
#include "base/rules/ExamNumber.h"
#include "base/rules/IdentityNumber.h"

#include <QString>

namespace {
using namespace CandidateSchema;

// Absent, or made only of whitespace, counts as blank.
bool blank(const std::optional<std::string>& value)
{
    return !value || QString::fromStdString(*value).trimmed().isEmpty();
}

} // namespace

namespace RegistrationCheck {

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "张a" is 4 bytes and 2
// characters.
qsizetype characters(const std::string& utf8)
{
    qsizetype n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::optional<std::string> check(CandidateRow& row, const ProviderRules& rules)
{
    // Walks the fields from KH to Zhuanye as consecutive values. KH is required whatever the rules
    // say.
    for (int field = KH; field <= Zhuanye; ++field) {
        if ((rules.required[field] || field == KH) && blank(row.values[field]))
            return QStringLiteral("请填写%1").arg(columnLabel(field)).toStdString();
        if (field == KH) {
            // Dereferencing is sound here: a blank KH has already returned above.
            if (const auto problem = ExamNumber::problem(QString::fromStdString(*row.values[KH])))
                return problem->toStdString();
        }
        // The column's own size wins; rules.maxLength applies only to columns without one. A width
        // of 0 means unlimited.
        const int size = column(field).size > 0 ? column(field).size : rules.maxLength[field];
        if (size > 0 && row.values[field] && characters(*row.values[field]) > size)
            return QStringLiteral("%1不能超过%2个字符").arg(columnLabel(field)).arg(size).toStdString();
        if (field == StudentName && row.values[StudentName]) {
            if (const auto problem = CandidateName::problem(QString::fromStdString(*row.values[StudentName])))
                return problem->toStdString();
        }
    }

    if (rules.checkIdentityNumber && !blank(row.values[Sfz])) {
        // Not blank, so the string is non-empty and back() is valid.
        std::string& sfz = *row.values[Sfz];
        if (const auto problem = IdentityNumber::problem(sfz))
            return problem->toStdString();
        // One spelling of the check character in the table, as the client's entry writes it.
        if (sfz.back() == 'x')
            sfz.back() = 'X';
    }

    // Sex is always cleared, whatever the client sent, and set only when the identity number
    // yields one, even with the identity check turned off.
    row.values[Sex].reset();
    if (const auto& sfz = row.values[Sfz]) {
        if (const auto sex = IdentityNumber::sex(*sfz))
            row.values[Sex] = sex->toStdString();
    }
    return std::nullopt;
}

} // namespace RegistrationCheck
