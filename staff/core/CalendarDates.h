#pragma once

#include <QDateTime>
#include <QJsonObject>

// The admission calendar the server goes by: the registration deadline, the print window (whose
// end is also the day the verdicts show) and the start of score entry, in local time. stored is
// false when the database holds none and the dates are the server's settings.
struct CalendarDates
{
    QDateTime registrationDeadline;
    QDateTime printStart;
    QDateTime printEnd;
    QDateTime scoreStart;
    bool stored = false;

    // "2018-06-18T00:00:00", local time without an offset, as the server takes it.
    static QString formatTime(const QDateTime& time);
    QJsonObject toJson() const;
    // Raises ConnectionError when the answer is not the calendar route's.
    static CalendarDates fromJson(const QJsonObject& answer);
};
