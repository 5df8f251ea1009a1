#include "server/provider/ServerCalendar.h"

#include <QRegularExpression>

std::optional<ServerCalendar> ServerCalendar::fromSettings(const std::map<std::string, std::string>& settings)
{
    const auto time = [&settings](const char* name) {
        const auto it = settings.find(settingName(name));
        return it == settings.end() ? QDateTime() : parseTime(QString::fromStdString(it->second));
    };
    ServerCalendar c;
    c.registrationDeadline = time(RegistrationDeadline);
    c.printStart = time(PrintStart);
    c.printEnd = time(PrintEnd);
    c.scoreStart = time(ScoreStart);
    c.stored = true;
    if (!c.registrationDeadline.isValid() || !c.printStart.isValid() || !c.printEnd.isValid() ||
        !c.scoreStart.isValid())
        return std::nullopt;
    return c;
}

QDateTime ServerCalendar::parseTime(const QString& text)
{
    // Qt's ISO parser also takes offsets and fractions: only the two local forms are meant here.
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{4}-[0-9]{2}-[0-9]{2})(?:T([0-9]{2}:[0-9]{2}:[0-9]{2}))?$"));
    const auto m = form.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    const QDate date = QDate::fromString(m.captured(1), Qt::ISODate);
    const QTime time = m.capturedLength(2) ? QTime::fromString(m.captured(2), Qt::ISODate) : QTime(0, 0);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::LocalTime);
}

QString ServerCalendar::formatTime(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

std::optional<QString> ServerCalendar::problem() const
{
    if (!registrationDeadline.isValid() || !printStart.isValid() || !printEnd.isValid() ||
        !scoreStart.isValid())
        return QStringLiteral("四个日期都必须是本地时间，例如 2018-06-18T00:00:00");
    if (printEnd < printStart)
        return QStringLiteral("打印准考证的结束时间早于开始时间");
    return std::nullopt;
}

std::string ServerCalendar::headerValue() const
{
    const auto item = [](const char* name, const QDateTime& t) {
        return std::string(name) + "=" + formatTime(t).toStdString();
    };
    return item(RegistrationDeadline, registrationDeadline) + ";" + item(PrintStart, printStart) + ";" +
           item(PrintEnd, printEnd) + ";" + item(ScoreStart, scoreStart);
}
