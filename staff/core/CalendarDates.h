#pragma once

#include "base/calendar/AdmissionDates.h"

#include <QJsonObject>

// The admission calendar the server goes by, as its calendar route gives it. stored is false when
// the database holds none and the dates are the server's settings.
struct CalendarDates : AdmissionDates
{
    bool stored = false;

    QJsonObject toJson() const;
    // Raises ConnectionError when the answer is not the calendar route's.
    static CalendarDates fromJson(const QJsonObject& answer);
};
