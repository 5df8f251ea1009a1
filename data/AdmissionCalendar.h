#pragma once

#include <QDateTime>
#include <QString>

// The admission's calendar, one definition for every screen. Built in are the fixed dates
// below; the application server may publish its own with the table, and then those hold until
// an open of the table that brings none. Each date is the first instant of that day in local
// time; times are compared as points in time. The empty (invalid) time counts as earlier than
// every date, so it closes nothing.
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

    // The server's calendar as its rows answer publishes it (see wire::CalendarHeader). Empty
    // or unreadable text brings the built-in dates back. True when the server's are in use.
    static bool adopt(const QString& published);
    static bool fromServer();

private:
    static bool atOrAfter(const QDateTime& t, const QDateTime& point);
};
