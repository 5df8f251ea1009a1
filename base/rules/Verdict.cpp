/*
 * Gives the two verdict texts and the one rule that decides whether any stored text counts as a
 * pass. Both isPassed overloads trim, then compare with 合格.
 */
#include "base/rules/Verdict.h"

namespace Verdict {

namespace {
bool trimmedAway(QChar c)
{
    // Other_Control covers C0 and C1 controls, which isSpace alone does not all catch.
    return c.isSpace() || c.category() == QChar::Other_Control;
}
} // namespace

QString passed()
{
    return QStringLiteral("合格");
}

QString failed()
{
    return QStringLiteral("不合格");
}

QStringList choices()
{
    return {QString(), passed(), failed()};
}

QString trimmed(QStringView verdict)
{
    qsizetype from = 0;
    qsizetype to = verdict.size();
    while (from < to && trimmedAway(verdict[from]))
        ++from;
    while (to > from && trimmedAway(verdict[to - 1]))
        --to;
    return verdict.mid(from, to - from).toString();
}

bool isPassed(QStringView verdict)
{
    return trimmed(verdict) == passed();
}

bool isPassed(std::string_view utf8)
{
    // UTF-8 input from the server or console is decoded first, so the same trim rule applies.
    return isPassed(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

} // namespace Verdict
