/*
 * Reads the server's JSON answer to a results import into a ResultsImportSummary. The answer must
 * carry a summary text and a changes array, or ConnectionError is raised. Every other member is
 * optional and takes its default when absent. Each change gets its line, id, exam number and
 * before and after results, and the problems list goes through ImportProblem.
 */
#include "staff/core/ResultsImportSummary.h"

#include "base/core/Exception.h"

#include <QJsonArray>

namespace {
// A value that is not an array gives an empty list, and any non-string item gives an empty string.
QStringList strings(const QJsonValue& list)
{
    QStringList out;
    for (const QJsonValue& v : list.toArray())
        out << v.toString();
    return out;
}

// The four members fill Results in its declared order: ticket number, room, verdict, score.
ResultsImportSummary::Results results(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    return {o.value(QLatin1String("ceshih")).toString(), o.value(QLatin1String("kc")).toString(),
            o.value(QLatin1String("ceshihege")).toString(), o.value(QLatin1String("zkcj")).toString()};
}
} // namespace

ResultsImportSummary ResultsImportSummary::fromJson(const QJsonObject& answer)
{
    if (!answer.value(QLatin1String("summary")).isString() ||
        !answer.value(QLatin1String("changes")).isArray())
        throw ConnectionError(QStringLiteral("应用服务器的应答格式错误：导入结果不完整。"));
    ResultsImportSummary s;
    s.preview = answer.value(QLatin1String("preview")).toBool();
    s.written = answer.value(QLatin1String("written")).toBool();
    s.summary = answer.value(QLatin1String("summary")).toString();
    s.encoding = answer.value(QLatin1String("encoding")).toString();
    s.rows = answer.value(QLatin1String("rows")).toInt();
    s.changed = answer.value(QLatin1String("changed")).toInt();
    s.passed = answer.value(QLatin1String("passed")).toInt();
    s.missingColumns = strings(answer.value(QLatin1String("missingColumns")));
    s.ignoredColumns = strings(answer.value(QLatin1String("ignoredColumns")));
    for (const QJsonValue& item : answer.value(QLatin1String("changes")).toArray()) {
        const QJsonObject o = item.toObject();
        s.changes.append(
            {o.value(QLatin1String("line")).toInt(), qint64(o.value(QLatin1String("id")).toDouble()),
             o.value(QLatin1String("KH")).toString(), o.value(QLatin1String("changed")).toBool(),
             results(o.value(QLatin1String("before"))), results(o.value(QLatin1String("after")))});
    }
    s.problems = ImportProblem::listFromJson(answer.value(QLatin1String("problems")).toArray());
    // E.g. a stated count of 120 with 50 problems listed keeps 120, and no stated count with 3
    // listed gives 3.
    s.problemCount = qMax(answer.value(QLatin1String("problemCount")).toInt(), int(s.problems.size()));
    return s;
}
