#pragma once

#include <QDateTime>
#include <QString>

#include <array>
#include <optional>

// The admission calendar's four dates, in local time, compared as points in time: the
// registration deadline, the print window (whose end is also the date from which verdicts are
// shown) and the start of score entry. Built into every program are the dates of June 2018; the
// office may keep others on the server, which publishes them to the candidate computers
// (wire::CalendarHeader) and to the console. The empty (invalid) time counts as earlier than every
// date, so it opens nothing that a date must have been reached for.
struct AdmissionDates
{
    QDateTime registrationDeadline; // registration closed from it on
    QDateTime printStart;           // print open from it on ...
    QDateTime printEnd;             // ... up to and including it; also the verdict date
    QDateTime scoreStart;           // score entry open from it on

    // The four names, as the settings, the staff routes and the calendar header spell them.
    static constexpr const char* RegistrationDeadline = "registrationDeadline";
    static constexpr const char* PrintStart = "printStart";
    static constexpr const char* PrintEnd = "printEnd";
    static constexpr const char* ScoreStart = "scoreStart";
    static constexpr std::array<const char*, 4> Names = {RegistrationDeadline, PrintStart, PrintEnd,
                                                         ScoreStart};
    // The date of Names[i].
    QDateTime& at(std::size_t i);
    const QDateTime& at(std::size_t i) const;

    // 2018-06-18 ("2018年6月17日24:00"), 2018-06-19, 2018-06-21 and 2018-06-25, each 00:00:00.
    static AdmissionDates builtIn();

    QDateTime verdictDate() const { return printEnd; }
    bool registrationClosed(const QDateTime& t) const; // t >= deadline
    bool printOpen(const QDateTime& t) const;          // start <= t <= end
    bool verdictCheck(const QDateTime& t) const;       // t >= verdict date
    bool scoreOpen(const QDateTime& t) const;          // t >= score start

    // All four are times.
    bool isComplete() const;
    // Why the dates cannot be a calendar, in words for the staff; nothing when they can.
    std::optional<QString> problem() const;

    // "YYYY-MM-DDTHH:MM:SS" in local time, or a date alone for its first instant, spaces around
    // allowed; the empty time for anything else (offsets and fractions too).
    static QDateTime parseTime(QStringView text);
    // "YYYY-MM-DDTHH:MM:SS".
    static QString formatTime(const QDateTime& t);

    // wire::CalendarHeader's value: "registrationDeadline=...;printStart=...;printEnd=...;scoreStart=...".
    std::string headerValue() const;
    // The dates of a header value; nothing unless all four are there and are times (a calendar
    // half published and half built in would fit neither). Unknown names are passed over.
    static std::optional<AdmissionDates> fromHeaderValue(QStringView value);

    bool operator==(const AdmissionDates&) const = default;
};
