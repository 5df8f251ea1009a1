#include "data/AdmissionCalendar.h"

#include <QHash>
#include <QRegularExpression>

namespace {
QDateTime startOfDay(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::LocalTime);
}

struct Dates
{
    QDateTime registrationDeadline = startOfDay(2018, 6, 18);
    QDateTime printWindowStart = startOfDay(2018, 6, 19);
    QDateTime printWindowEnd = startOfDay(2018, 6, 21);
    QDateTime scoreWindowStart = startOfDay(2018, 6, 25);
    bool fromServer = false;
};

// Read and written on the user-interface thread only, like everything the screens share.
Dates& current()
{
    static Dates dates;
    return dates;
}

QDateTime parsed(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}$"));
    if (!form.match(text).hasMatch())
        return {};
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    t.setTimeSpec(Qt::LocalTime);
    return t;
}
} // namespace

QDateTime AdmissionCalendar::registrationDeadline()
{
    return current().registrationDeadline;
}

QDateTime AdmissionCalendar::printWindowStart()
{
    return current().printWindowStart;
}

QDateTime AdmissionCalendar::printWindowEnd()
{
    return current().printWindowEnd;
}

QDateTime AdmissionCalendar::verdictDate()
{
    return printWindowEnd();
}

QDateTime AdmissionCalendar::scoreWindowStart()
{
    return current().scoreWindowStart;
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

bool AdmissionCalendar::adopt(const QString& published)
{
    QHash<QString, QDateTime> values;
    for (const QString& item : published.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        if (equals > 0)
            values.insert(item.left(equals).trimmed(), parsed(item.mid(equals + 1).trimmed()));
    }
    Dates dates;
    dates.registrationDeadline = values.value(QStringLiteral("registrationDeadline"));
    dates.printWindowStart = values.value(QStringLiteral("printStart"));
    dates.printWindowEnd = values.value(QStringLiteral("printEnd"));
    dates.scoreWindowStart = values.value(QStringLiteral("scoreStart"));
    dates.fromServer = true;
    // All four or none: a calendar half from the server and half built in would fit neither.
    if (!dates.registrationDeadline.isValid() || !dates.printWindowStart.isValid() ||
        !dates.printWindowEnd.isValid() || !dates.scoreWindowStart.isValid())
        dates = Dates();
    current() = dates;
    return dates.fromServer;
}

bool AdmissionCalendar::fromServer()
{
    return current().fromServer;
}

bool AdmissionCalendar::atOrAfter(const QDateTime& t, const QDateTime& point)
{
    // Spelled out rather than left to QDateTime's ordering of invalid values.
    return t.isValid() && t >= point;
}
