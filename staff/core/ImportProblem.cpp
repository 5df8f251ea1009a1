/*
 * Turns the server's import problems into console lines; a problem with a positive line number
 * names it, any other names only the file.
 */
#include "staff/core/ImportProblem.h"

#include <QJsonObject>

QString ImportProblem::text() const
{
    if (line > 0)
        return QStringLiteral("%1 第 %2 行：%3").arg(file, QString::number(line), message);
    return QStringLiteral("%1：%2").arg(file, message);
}

QList<ImportProblem> ImportProblem::listFromJson(const QJsonArray& problems)
{
    QList<ImportProblem> out;
    for (const QJsonValue& item : problems) {
        const QJsonObject o = item.toObject();
        out.append({o.value(QLatin1String("file")).toString(), o.value(QLatin1String("line")).toInt(),
                    o.value(QLatin1String("message")).toString()});
    }
    return out;
}
