#pragma once

#include <QDateTime>
#include <QString>

// The admission calendar's moments as the candidates' pages say them: a day's first instant is
// the day before at 24:00 when it ends something ("2018年6月17日24:00"), the day itself when it
// starts something ("2018年6月19日").
namespace CalendarWords {

// "2018年6月17日24:00" for 2018-06-18 00:00; "2018年6月17日18:30" otherwise.
QString deadline(const QDateTime& t);
// "2018年6月19日" for a first instant; "2018年6月19日 08:00" otherwise.
QString start(const QDateTime& t);
// "2018年6月19日至6月20日" for a window from one day's first instant to another's.
QString window(const QDateTime& from, const QDateTime& until);
// "14:05", for a wait that ends today, or "6月18日 14:05".
QString clock(const QDateTime& t, const QDateTime& now);

} // namespace CalendarWords
