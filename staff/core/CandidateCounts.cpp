#include "staff/core/CandidateCounts.h"

#include "base/core/Exception.h"

#include <QJsonArray>

namespace {
ConnectionError malformed()
{
    return ConnectionError(QStringLiteral("应用服务器的应答格式错误：考生人数不完整。"));
}

CandidateCounts::Tally tally(const QJsonValue& list)
{
    if (!list.isArray())
        throw malformed();
    CandidateCounts::Tally out;
    for (const QJsonValue& item : list.toArray()) {
        const QJsonObject o = item.toObject();
        if (!o.value(QLatin1String("value")).isString() || !o.value(QLatin1String("count")).isDouble())
            throw malformed();
        out.append({o.value(QLatin1String("value")).toString(), o.value(QLatin1String("count")).toInt()});
    }
    return out;
}
} // namespace

CandidateCounts CandidateCounts::fromJson(const QJsonObject& answer)
{
    if (!answer.value(QLatin1String("total")).isDouble())
        throw malformed();
    CandidateCounts c;
    c.total = answer.value(QLatin1String("total")).toInt();
    c.bySubject = tally(answer.value(QLatin1String("bySubject")));
    c.byRoom = tally(answer.value(QLatin1String("byRoom")));
    c.byVerdict = tally(answer.value(QLatin1String("byVerdict")));
    return c;
}
