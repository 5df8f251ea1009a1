/*
 * Holds the four calendar dates and answers whether a moment has reached each one, with an invalid
 * moment reaching none. It also checks the dates and converts them to and from the
 * semicolon-separated header text. The header text is built and read by looping over Names and
 * reaching each date through at(i), so both rely on one order.
 */
#include "base/calendar/AdmissionDates.h"

#include <QRegularExpression>

namespace {
QDateTime startOfDay(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::LocalTime);
}

// Spelled out rather than left to QDateTime's ordering of invalid values.
bool atOrAfter(const QDateTime& t, const QDateTime& point)
{
    return t.isValid() && t >= point;
}
} // namespace

QDateTime& AdmissionDates::at(std::size_t i)
{
    // i must be 0 to 3; the pointer order matches Names, which headerValue and fromHeaderValue
    // loop over by index.
    QDateTime* dates[] = {&registrationDeadline, &printStart, &printEnd, &scoreStart};
    return *dates[i];
}

const QDateTime& AdmissionDates::at(std::size_t i) const
{
    // The const overload reuses the mutable one and only reads through the returned reference.
    return const_cast<AdmissionDates*>(this)->at(i);
}

AdmissionDates AdmissionDates::builtIn()
{
    return {startOfDay(2018, 6, 18), startOfDay(2018, 6, 19), startOfDay(2018, 6, 21),
            startOfDay(2018, 6, 25)};
}

bool AdmissionDates::registrationClosed(const QDateTime& t) const
{
    return atOrAfter(t, registrationDeadline);
}

bool AdmissionDates::printOpen(const QDateTime& t) const
{
    // An empty t fails the first test, so it is never inside the window.
    return atOrAfter(t, printStart) && t <= printEnd;
}

bool AdmissionDates::verdictCheck(const QDateTime& t) const
{
    return atOrAfter(t, verdictDate());
}

bool AdmissionDates::scoreOpen(const QDateTime& t) const
{
    return atOrAfter(t, scoreStart);
}

bool AdmissionDates::isComplete() const
{
    return registrationDeadline.isValid() && printStart.isValid() && printEnd.isValid() &&
           scoreStart.isValid();
}

std::optional<QString> AdmissionDates::problem() const
{
    if (!isComplete())
        return QStringLiteral("四个日期都必须是本地时间，例如 2018-06-18T00:00:00");
    // An end equal to the start is accepted, as a window of a single instant.
    if (printEnd < printStart)
        return QStringLiteral("打印准考证的结束时间早于开始时间");
    return std::nullopt;
}

QDateTime AdmissionDates::parseTime(QStringView text)
{
    // Qt's ISO parser also takes offsets, fractions and 24:00: only the two local forms are meant.
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})(?:T([0-9]{2}):([0-9]{2}):([0-9]{2}))?$"));
    // "2018-06-18" alone gives 00:00:00. "2018-06-18T24:00:00" matches the pattern but fails
    // QTime's validity, so it yields the empty time.
    const auto m = form.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    const auto number = [&m](int group) { return m.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    // Group 4 has zero length when the optional time part is absent.
    const QTime time = m.capturedLength(4) ? QTime(number(4), number(5), number(6)) : QTime(0, 0);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::LocalTime);
}

QString AdmissionDates::formatTime(const QDateTime& t)
{
    // Zero-padded 24-hour fields, matching what parseTime reads back.
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

std::string AdmissionDates::headerValue() const
{
    std::string value;
    for (std::size_t i = 0; i < Names.size(); ++i) {
        if (i > 0)
            value += ';';
        // For the built-in dates the first item is "registrationDeadline=2018-06-18T00:00:00",
        // followed by the other three in Names order.
        value += std::string(Names[i]) + "=" + formatTime(at(i)).toStdString();
    }
    return value;
}

std::optional<AdmissionDates> AdmissionDates::fromHeaderValue(QStringView value)
{
    AdmissionDates dates;
    for (const QStringView item : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        // Items without '=' or with nothing before it are passed over.
        if (equals <= 0)
            continue;
        const QStringView name = item.left(equals).trimmed();
        for (std::size_t i = 0; i < Names.size(); ++i) {
            // A repeated name overwrites the earlier value, so a bad later value empties a good
            // earlier one and makes the result incomplete.
            if (name == QLatin1String(Names[i]))
                dates.at(i) = parseTime(item.mid(equals + 1));
        }
    }
    // Only presence is checked here, not order; problem() is what rejects an end before its start.
    if (!dates.isComplete())
        return std::nullopt;
    return dates;
}
