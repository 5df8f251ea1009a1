/*
 * Writes calendar moments as Chinese date text. A time of day is appended only when it is not
 * midnight. A midnight deadline is written as 24:00 of the previous day. A window ending at
 * midnight names its last full day.
 */
#include "base/calendar/CalendarWords.h"

namespace CalendarWords {

namespace {
bool midnight(const QDateTime& t)
{
    return t.time() == QTime(0, 0);
}

QString date(const QDate& d, bool withYear = true)
{
    return withYear ? QStringLiteral("%1年%2月%3日").arg(d.year()).arg(d.month()).arg(d.day())
                    : QStringLiteral("%1月%2日").arg(d.month()).arg(d.day());
}

QString timeOfDay(const QTime& t)
{
    // Seconds appear only when nonzero: "8:30" but "8:30:15".
    return t.toString(t.second() ? QStringLiteral("H:mm:ss") : QStringLiteral("H:mm"));
}
} // namespace

QString day(const QDateTime& t)
{
    return midnight(t) ? date(t.date()) : date(t.date()) + timeOfDay(t.time());
}

QString deadline(const QDateTime& t)
{
    if (midnight(t))
        return date(t.date().addDays(-1)) + QStringLiteral("24:00");
    return date(t.date()) + timeOfDay(t.time());
}

QString window(const QDateTime& from, const QDateTime& until)
{
    if (!midnight(from) || !midnight(until))
        return day(from) + QStringLiteral("至") + deadline(until);
    // The window ends at a day's first instant: its last day is the one before.
    const QDate last = until.date().addDays(-1);
    // An until one day after a midnight from leaves a single day, written without "至".
    if (last <= from.date())
        return date(from.date());
    // The year is repeated only when the window crosses one: 2018-12-31 to 2019-01-02 gives
    // "2018年12月31日至2019年1月1日".
    return date(from.date()) + QStringLiteral("至") + date(last, last.year() != from.date().year());
}

QString clock(const QDateTime& t, const QDateTime& now)
{
    const QString time = t.time().toString(QStringLiteral("HH:mm"));
    // Unlike day(), the hour here is zero-padded, as in "08:05".
    return t.date() == now.date() ? time : date(t.date(), false) + QLatin1Char(' ') + time;
}

} // namespace CalendarWords
