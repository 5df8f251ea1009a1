#include "staff/gui/RefusalText.h"

#include "staff/core/StaffRefusal.h"

namespace RefusalText {

QString of(const QString& what, const StaffRefusal& refusal, int maxProblems)
{
    const QList<ImportProblem>& problems = refusal.problems();
    // An import's reason lists its problems after its first line, the count; they follow below in
    // the console's words, once.
    const QString reason =
        problems.isEmpty() ? refusal.message() : refusal.message().section(QLatin1Char('\n'), 0, 0);
    QString text = QStringLiteral("%1：%2").arg(what, reason);
    for (int i = 0; i < problems.size() && i < maxProblems; ++i)
        text += QLatin1Char('\n') + problems[i].text();
    const int rest = refusal.problemCount() - int(qMin<qsizetype>(problems.size(), maxProblems));
    if (rest > 0)
        text += QStringLiteral("\n……另有 %1 个问题").arg(rest);
    return text;
}

} // namespace RefusalText
