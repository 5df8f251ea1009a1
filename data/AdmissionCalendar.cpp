/*
 * Holds one calendar for the whole process: the built-in dates at first, or the dates adopt last
 * read from the server. Every accessor and every test hands off to the AdmissionDates in force.
 * adopt replaces the whole state on each call. Readable text installs the server's dates with
 * fromServer set, and anything else restores the built-in dates, so an open that brings no
 * calendar discards earlier server dates.
 */
#include "data/AdmissionCalendar.h"

namespace {
struct Adopted
{
    AdmissionDates dates = AdmissionDates::builtIn();
    bool fromServer = false;
};

// Read and written on the user-interface thread only, like everything the screens share.
Adopted& current()
{
    // A function-local static is built on the first call, so the built-in dates exist before any
    // reader asks for them.
    static Adopted adopted;
    return adopted;
}
} // namespace

QDateTime AdmissionCalendar::registrationDeadline()
{
    return current().dates.registrationDeadline;
}

QDateTime AdmissionCalendar::printWindowStart()
{
    return current().dates.printStart;
}

QDateTime AdmissionCalendar::printWindowEnd()
{
    return current().dates.printEnd;
}

QDateTime AdmissionCalendar::verdictDate()
{
    return current().dates.verdictDate();
}

QDateTime AdmissionCalendar::scoreWindowStart()
{
    return current().dates.scoreStart;
}

AdmissionDates AdmissionCalendar::dates()
{
    return current().dates;
}

bool AdmissionCalendar::registrationClosed(const QDateTime& t)
{
    return current().dates.registrationClosed(t);
}

bool AdmissionCalendar::printOpen(const QDateTime& t)
{
    return current().dates.printOpen(t);
}

bool AdmissionCalendar::verdictCheck(const QDateTime& t)
{
    return current().dates.verdictCheck(t);
}

bool AdmissionCalendar::scoreOpen(const QDateTime& t)
{
    return current().dates.scoreOpen(t);
}

bool AdmissionCalendar::adopt(const QString& published)
{
    const std::optional<AdmissionDates> dates = AdmissionDates::fromHeaderValue(published);
    // Assigning the whole Adopted at once keeps the dates and the flag consistent with each other.
    current() = dates ? Adopted{*dates, true} : Adopted();
    return current().fromServer;
}

bool AdmissionCalendar::fromServer()
{
    return current().fromServer;
}
