/*
 * Tidies and checks a score typed as a whole number with at most one decimal place, counted in
 * tenths so that the limit maxTenths is an integer, and formats that limit back as text for the
 * message.
 */
#include "base/rules/Score.h"

#include "base/candidate/CandidateSchema.h"
#include "base/rules/TypedInput.h"

namespace Score {

namespace {
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
// Longer than any score: the tenths below never overflow.
constexpr qsizetype MaxLength = 10;
} // namespace

QString normalized(QStringView typed)
{
    const QString text = TypedInput::halfWidth(typed);
    qsizetype from = 0;
    qsizetype to = text.size();
    // Only ASCII spaces at the ends are trimmed and inner ones stay, so "9 5" later fails isValid.
    while (from < to && text[from] == QLatin1Char(' '))
        ++from;
    while (to > from && text[to - 1] == QLatin1Char(' '))
        --to;
    return text.mid(from, to - from);
}

bool isValid(QStringView score, qint64 maxTenths)
{
    if (score.isEmpty() || score.size() > MaxLength)
        return false;
    qsizetype i = 0;
    qint64 tenths = 0;
    while (i < score.size() && isAsciiDigit(score[i]))
        tenths = tenths * 10 + (score[i++].unicode() - '0');
    if (i == 0)
        return false;
    // Worked: "95.5" reads 95, becomes 950 tenths, then 955 after the decimal digit; "95.", ".5"
    // and "95.55" are refused.
    tenths *= 10;
    if (i < score.size()) {
        if (score[i] != QLatin1Char('.') || i + 2 != score.size() || !isAsciiDigit(score[i + 1]))
            return false;
        tenths += score[i + 1].unicode() - '0';
    }
    return tenths <= maxTenths;
}

std::optional<QString> problem(QStringView score, qint64 maxTenths)
{
    if (isValid(score, maxTenths))
        return std::nullopt;
    return QStringLiteral("%1应为0到%2之间的数，最多一位小数")
        .arg(CandidateSchema::columnLabel(CandidateSchema::Zkcj), maxText(maxTenths));
}

QString maxText(qint64 maxTenths)
{
    // 1205 tenths prints as "120.5", 1000 as "100".
    return maxTenths % 10 ? QStringLiteral("%1.%2").arg(maxTenths / 10).arg(maxTenths % 10)
                          : QString::number(maxTenths / 10);
}

} // namespace Score
