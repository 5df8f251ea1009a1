#pragma once

#include <QDateTime>
#include <QString>

// The admission calendar's moments as its texts say them (the main window's rules, the web front's
// pages): a day, and a time of day after it when it is not midnight ("2019年7月1日8:30"). A
// deadline at midnight is the end of the day before it, as people write a last day
// ("2018年6月17日24:00").
namespace CalendarWords {

// "2018年6月19日"; "2019年7月1日8:30".
QString day(const QDateTime& t);
// "2018年6月17日24:00" for 2018-06-18 00:00; "2018年6月17日18:30" otherwise.
QString deadline(const QDateTime& t);
// A window from one moment to another, ending at its `until`: "2018年6月19日至6月20日" for the
// first instants of two days.
QString window(const QDateTime& from, const QDateTime& until);
// A time someone may try again: "14:05" when it is today, else "6月18日 14:05".
QString clock(const QDateTime& t, const QDateTime& now);

} // namespace CalendarWords
