#pragma once

#include "base/calendar/AdmissionDates.h"

#include <QDateTime>
#include <QString>

// The admission calendar a candidate computer goes by, one for every screen: the built-in dates
// (AdmissionDates::builtIn), or those the application server published with the table, which then
// hold until an open of the table that brings none. Each test is AdmissionDates' own.
class AdmissionCalendar
{
public:
    static QDateTime registrationDeadline(); // 2018-06-18 00:00:00, "2018年6月17日24:00"
    static QDateTime printWindowStart();     // 2018-06-19 00:00:00
    static QDateTime printWindowEnd();       // 2018-06-21 00:00:00, also the verdict date
    static QDateTime verdictDate();
    static QDateTime scoreWindowStart(); // 2018-06-25 00:00:00
    // The four dates in force.
    static AdmissionDates dates();

    static bool registrationClosed(const QDateTime& t); // t >= deadline
    static bool printOpen(const QDateTime& t);          // start <= t <= end
    static bool verdictCheck(const QDateTime& t);       // t >= verdict date
    static bool scoreOpen(const QDateTime& t);          // t >= score start

    // The server's calendar as its rows answer publishes it (see wire::CalendarHeader). Empty
    // or unreadable text brings the built-in dates back. True when the server's are in use.
    static bool adopt(const QString& published);
    static bool fromServer();
};
