#pragma once

class CandidateStore;
struct ServerCalendar;
struct StaffActor;

// The staff's side of the admission calendar: storing it in the database (from then on every
// server of that database enforces and publishes it) or removing it (back to each server's
// settings, and the candidate computers to their built-in dates). Each with an audit line.
class CalendarSettings
{
public:
    // Throws RequestError(422) with the reason when the dates are no calendar.
    static void store(CandidateStore& store, const ServerCalendar& calendar, const StaffActor& actor);
    static void clear(CandidateStore& store, const StaffActor& actor);
};
