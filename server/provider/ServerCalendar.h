#pragma once

#include "base/wire/WireProtocol.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <optional>
#include <string>

// The admission calendar as the server keeps it: registration deadline, print window (whose end
// is also the verdict date) and the start of score entry, in local time. Stored in the database,
// it is what every server of that database enforces and publishes to the candidate computers with
// the table; without a stored one each server goes by its settings and publishes nothing.
struct ServerCalendar
{
    QDateTime registrationDeadline; // insertions strictly before it
    QDateTime printStart;
    QDateTime printEnd;   // also the verdict date
    QDateTime scoreStart; // score edits from it on
    bool stored = false;  // from the database, and so published

    // The four names, as the settings, the shared settings and the wire spell them.
    static constexpr const char* RegistrationDeadline = "registrationDeadline";
    static constexpr const char* PrintStart = "printStart";
    static constexpr const char* PrintEnd = "printEnd";
    static constexpr const char* ScoreStart = "scoreStart";

    // From the shared settings ("calendar.<name>"); nothing unless all four are there and valid.
    static std::optional<ServerCalendar> fromSettings(const std::map<std::string, std::string>& settings);
    static std::string settingName(const char* name) { return std::string("calendar.") + name; }

    // "YYYY-MM-DDTHH:MM:SS", or a date alone for its first instant; invalid otherwise.
    static QDateTime parseTime(const QString& text);
    static QString formatTime(const QDateTime& t);
    // Why the dates cannot be a calendar, in words for the staff; nothing when they can.
    std::optional<QString> problem() const;

    // wire::CalendarHeader's value: registrationDeadline=...;printStart=...;printEnd=...;scoreStart=...
    std::string headerValue() const;
};
