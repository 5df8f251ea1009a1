#include "staff/core/CalendarDates.h"

#include "base/core/Exception.h"

namespace {
constexpr const char* Names[] = {"registrationDeadline", "printStart", "printEnd", "scoreStart"};
const QString Format = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
} // namespace

QString CalendarDates::formatTime(const QDateTime& time)
{
    return time.toString(Format);
}

QJsonObject CalendarDates::toJson() const
{
    const QDateTime* times[] = {&registrationDeadline, &printStart, &printEnd, &scoreStart};
    QJsonObject o;
    for (int i = 0; i < 4; ++i)
        o.insert(QLatin1String(Names[i]), formatTime(*times[i]));
    return o;
}

CalendarDates CalendarDates::fromJson(const QJsonObject& answer)
{
    CalendarDates c;
    QDateTime* times[] = {&c.registrationDeadline, &c.printStart, &c.printEnd, &c.scoreStart};
    for (int i = 0; i < 4; ++i) {
        *times[i] = QDateTime::fromString(answer.value(QLatin1String(Names[i])).toString(), Format);
        if (!times[i]->isValid())
            throw ConnectionError(QStringLiteral("应用服务器的应答格式错误：考试日程不完整。"));
    }
    c.stored = answer.value(QLatin1String("stored")).toBool();
    return c;
}
