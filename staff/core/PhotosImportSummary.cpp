/*
 * Reads the server's JSON answer to a photo import into a PhotosImportSummary. The answer is
 * checked first for a summary text and a photos array, and anything else is refused as
 * ConnectionError. Then every member is copied across, one Photo per array item, and the problems
 * list goes through ImportProblem.
 */
#include "staff/core/PhotosImportSummary.h"

#include "base/core/Exception.h"

#include <QJsonArray>

namespace {
// A missing or non-object size yields 0 by 0.
QSize size(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    return {o.value(QLatin1String("width")).toInt(), o.value(QLatin1String("height")).toInt()};
}
} // namespace

PhotosImportSummary PhotosImportSummary::fromJson(const QJsonObject& answer)
{
    // Only these two members are required; any other missing member takes its type's default.
    if (!answer.value(QLatin1String("summary")).isString() ||
        !answer.value(QLatin1String("photos")).isArray())
        throw ConnectionError(QStringLiteral("应用服务器的应答格式错误：照片导入结果不完整。"));
    PhotosImportSummary s;
    s.preview = answer.value(QLatin1String("preview")).toBool();
    s.written = answer.value(QLatin1String("written")).toBool();
    s.summary = answer.value(QLatin1String("summary")).toString();
    s.shrunk = answer.value(QLatin1String("shrunk")).toInt();
    s.replaced = answer.value(QLatin1String("replaced")).toInt();
    for (const QJsonValue& item : answer.value(QLatin1String("photos")).toArray()) {
        const QJsonObject o = item.toObject();
        s.photos.append({o.value(QLatin1String("file")).toString(),
                         qint64(o.value(QLatin1String("id")).toDouble()),
                         o.value(QLatin1String("KH")).toString(), o.value(QLatin1String("replaced")).toBool(),
                         size(o.value(QLatin1String("original"))), size(o.value(QLatin1String("stored"))),
                         qint64(o.value(QLatin1String("bytes")).toDouble())});
    }
    s.problems = ImportProblem::listFromJson(answer.value(QLatin1String("problems")).toArray());
    // The larger of the stated count and the listed problems, so a count absent from the answer
    // still matches the list.
    s.problemCount = qMax(answer.value(QLatin1String("problemCount")).toInt(), int(s.problems.size()));
    return s;
}
