#include "AdmissionCalendar.h"

namespace {
QDateTime startOfDay(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::LocalTime);
}
} // namespace

QDateTime AdmissionCalendar::registrationDeadline()
{
    return startOfDay(2018, 6, 18);
}

QDateTime AdmissionCalendar::printWindowStart()
{
    return startOfDay(2018, 6, 19);
}

QDateTime AdmissionCalendar::printWindowEnd()
{
    return startOfDay(2018, 6, 21);
}

QDateTime AdmissionCalendar::verdictDate()
{
    return printWindowEnd();
}

QDateTime AdmissionCalendar::scoreWindowStart()
{
    return startOfDay(2018, 6, 25);
}

bool AdmissionCalendar::registrationClosed(const QDateTime& t)
{
    return atOrAfter(t, registrationDeadline());
}

bool AdmissionCalendar::printOpen(const QDateTime& t)
{
    // An empty t fails the first test, so it is never inside the window.
    return atOrAfter(t, printWindowStart()) && t <= printWindowEnd();
}

bool AdmissionCalendar::verdictCheck(const QDateTime& t)
{
    return atOrAfter(t, verdictDate());
}

bool AdmissionCalendar::scoreOpen(const QDateTime& t)
{
    return atOrAfter(t, scoreWindowStart());
}

bool AdmissionCalendar::atOrAfter(const QDateTime& t, const QDateTime& point)
{
    // Spelled out rather than left to QDateTime's ordering of invalid values.
    return t.isValid() && t >= point;
}
