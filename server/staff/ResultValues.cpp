/*
 * Checks one value for a results column and renders a bad value for a message. problem tests, in
 * order, for control characters, for length over MaxLength and, for the verdict column only, for a
 * trimmed value outside Verdict::choices. shown quotes values of at most 12 characters, gives only
 * the length of longer ones, and appends the first format character found.
 */
#include "server/staff/ResultValues.h"

#include "base/candidate/CandidateSchema.h"
#include "base/rules/Verdict.h"

namespace ResultValues {

namespace {
using namespace CandidateSchema;

// The first character a reader cannot see (a zero-width space, say), as its code point.
std::optional<QString> invisible(const QString& value)
{
    for (QChar c : value) {
        if (c.category() == QChar::Other_Format)
            return QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    }
    return std::nullopt;
}
} // namespace

QString shown(const QString& value)
{
    QString text = value.size() <= 12 ? QStringLiteral("“%1”").arg(value)
                                      : QStringLiteral("（%1 个字符）").arg(value.size());
    if (const auto c = invisible(value))
        text += QStringLiteral("（含看不见的字符 %1）").arg(*c);
    return text;
}

std::optional<QString> problem(int field, const QString& value)
{
    for (QChar c : value) {
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("%1中有换行或控制字符").arg(columnLabel(field));
    }
    if (value.size() > MaxLength)
        return QStringLiteral("%1过长（%2 个字符，最多 %3 个）")
            .arg(columnLabel(field))
            .arg(value.size())
            .arg(MaxLength);
    // The first failing check is the one reported, so a verdict with a newline in it is reported
    // as a control character, not as an unknown verdict.
    if (field == Ceshihege && !Verdict::choices().contains(Verdict::trimmed(value)))
        return QStringLiteral("%1只能是“%2”“%3”或空白，而这里是%4")
            .arg(columnLabel(field), Verdict::passed(), Verdict::failed(), shown(value));
    return std::nullopt;
}

} // namespace ResultValues
