/*
 * Carries the admission dates to and from the calendar route's JSON, one member per entry of
 * Names, written by formatTime and read back by parseTime.
 */
#include "staff/core/CalendarDates.h"

#include "base/core/Exception.h"

QJsonObject CalendarDates::toJson() const
{
    QJsonObject o;
    for (std::size_t i = 0; i < Names.size(); ++i)
        o.insert(QLatin1String(Names[i]), formatTime(at(i)));
    return o;
}

CalendarDates CalendarDates::fromJson(const QJsonObject& answer)
{
    CalendarDates c;
    for (std::size_t i = 0; i < Names.size(); ++i) {
        // A missing or unreadable date rejects the answer; only stored may be absent, and then it
        // reads false.
        c.at(i) = parseTime(answer.value(QLatin1String(Names[i])).toString());
        if (!c.at(i).isValid())
            throw ConnectionError(QStringLiteral("应用服务器的应答格式错误：考试日程不完整。"));
    }
    c.stored = answer.value(QLatin1String("stored")).toBool();
    return c;
}
