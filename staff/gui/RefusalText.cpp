#include "staff/gui/RefusalText.h"

#include "staff/core/StaffRefusal.h"

namespace RefusalText {

QString of(const QString& what, const StaffRefusal& refusal, int maxProblems)
{
    QString text = QStringLiteral("%1：%2").arg(what, refusal.message());
    const QList<ImportProblem>& problems = refusal.problems();
    for (int i = 0; i < problems.size() && i < maxProblems; ++i)
        text += QLatin1Char('\n') + problems[i].text();
    const int rest = refusal.problemCount() - int(qMin<qsizetype>(problems.size(), maxProblems));
    if (rest > 0)
        text += QStringLiteral("\n……另有 %1 个问题").arg(rest);
    return text;
}

} // namespace RefusalText
