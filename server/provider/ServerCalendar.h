#pragma once

#include "base/calendar/AdmissionDates.h"

#include <map>
#include <optional>
#include <string>

// The admission calendar as the server keeps it. Stored in the database, it is what every server of
// that database enforces and publishes to the candidate computers with the table; without a stored
// one each server goes by its settings and publishes nothing.
struct ServerCalendar : AdmissionDates
{
    bool stored = false; // from the database, and so published

    // From the shared settings ("calendar.<name>"); nothing unless all four are there and valid.
    static std::optional<ServerCalendar> fromSettings(const std::map<std::string, std::string>& settings);
    static std::string settingName(const char* name) { return std::string("calendar.") + name; }
};
