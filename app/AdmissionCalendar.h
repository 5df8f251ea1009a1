#pragma once

#include <QDateTime>

// The admission's fixed calendar, one definition for every screen. Each date is the first
// instant of that day in local time; times are compared as points in time. The empty
// (invalid) time counts as earlier than every date, so it closes nothing.
class AdmissionCalendar
{
public:
    static QDateTime registrationDeadline(); // 2018-06-18 00:00:00, "2018年6月17日24:00"
    static QDateTime printWindowStart();     // 2018-06-19 00:00:00
    static QDateTime printWindowEnd();       // 2018-06-21 00:00:00, also the verdict date
    static QDateTime verdictDate();
    static QDateTime scoreWindowStart(); // 2018-06-25 00:00:00

    static bool registrationClosed(const QDateTime& t); // t >= deadline
    static bool printOpen(const QDateTime& t);          // start <= t <= end
    static bool verdictCheck(const QDateTime& t);       // t >= verdict date
    static bool scoreOpen(const QDateTime& t);          // t >= score start

private:
    static bool atOrAfter(const QDateTime& t, const QDateTime& point);
};
