/*
 * Turns admission-calendar moments into the Chinese date wording of the candidates' pages,
 * treating a time of exactly 00:00 as a boundary between days.
 */
#include "server/web/CalendarWords.h"

namespace CalendarWords {

namespace {
bool firstInstant(const QDateTime& t)
{
    return t.time() == QTime(0, 0);
}

QString day(const QDate& d, bool withYear = true)
{
    return withYear ? QStringLiteral("%1年%2月%3日").arg(d.year()).arg(d.month()).arg(d.day())
                    : QStringLiteral("%1月%2日").arg(d.month()).arg(d.day());
}
} // namespace

QString deadline(const QDateTime& t)
{
    // 2018-06-18 00:00 ends the day before, giving "2018年6月17日24:00".
    if (firstInstant(t))
        return day(t.date().addDays(-1)) + QStringLiteral("24:00");
    return day(t.date()) + t.time().toString(QStringLiteral("HH:mm"));
}

QString start(const QDateTime& t)
{
    if (firstInstant(t))
        return day(t.date());
    return day(t.date()) + QLatin1Char(' ') + t.time().toString(QStringLiteral("HH:mm"));
}

QString window(const QDateTime& from, const QDateTime& until)
{
    // The window ends at a day's first instant: its last day is the one before.
    const QDate last = firstInstant(until) ? until.date().addDays(-1) : until.date();
    // A time within a day at either end needs the full start-to-deadline wording.
    if (!firstInstant(from) || !firstInstant(until))
        return start(from) + QStringLiteral("至") + deadline(until);
    if (last == from.date())
        return day(from.date());
    // From 2018-06-19 00:00 until 2018-06-21 00:00 the last day is June 20, giving
    // "2018年6月19日至6月20日"; the year is repeated only when the last day falls in another year.
    return day(from.date()) + QStringLiteral("至") + day(last, last.year() != from.date().year());
}

QString clock(const QDateTime& t, const QDateTime& now)
{
    const QString time = t.time().toString(QStringLiteral("HH:mm"));
    if (t.date() == now.date())
        return time;
    return day(t.date(), false) + QLatin1Char(' ') + time;
}

} // namespace CalendarWords
