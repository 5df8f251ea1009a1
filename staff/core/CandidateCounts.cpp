/*
 * Reads the counts route's total and its three tallies of value and count, and puts subjects and
 * rooms in the order the console uses. Verdicts keep the order the answer gives them, and any
 * malformed part throws the ConnectionError that malformed builds.
 */
#include "staff/core/CandidateCounts.h"

#include "base/core/Exception.h"
#include "base/rules/NaturalOrder.h"
#include "staff/core/SubjectTally.h"

#include <QJsonArray>

#include <algorithm>

namespace {
ConnectionError malformed()
{
    return ConnectionError(QStringLiteral("应用服务器的应答格式错误：考生人数不完整。"));
}

// Each item needs a string value and a numeric count; a tally missing from the answer is
// undefined, not an array, and rejects the answer.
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
    // One order wherever the console offers them: subjects as the registration form lists them,
    // rooms as a person counts (第2考场 before 第10考场).
    std::stable_sort(c.bySubject.begin(), c.bySubject.end(), [](const auto& a, const auto& b) {
        return SubjectTally::rank(a.first) < SubjectTally::rank(b.first);
    });
    std::stable_sort(c.byRoom.begin(), c.byRoom.end(),
                     [](const auto& a, const auto& b) { return NaturalOrder::lessThan(a.first, b.first); });
    c.byVerdict = tally(answer.value(QLatin1String("byVerdict")));
    return c;
}
