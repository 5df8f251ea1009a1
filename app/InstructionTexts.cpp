/*
 * Builds the main window's instruction lines and the lookup button's hint from an AdmissionDates.
 * The registration deadline and print start are put into fixed Chinese text, through CalendarWords
 * for the rules and a local month-day form for the hint.
 */
#include "app/InstructionTexts.h"

#include "base/calendar/AdmissionDates.h"
#include "base/calendar/CalendarWords.h"

namespace InstructionTexts {

namespace {
QString monthDay(const QDate& d)
{
    // Month and day without zero padding or year: 2018-06-18 gives "6月18日".
    return QStringLiteral("%1月%2日").arg(d.month()).arg(d.day());
}
} // namespace

QStringList rules(const AdmissionDates& dates)
{
    // The leading spaces and trailing tab are part of the displayed text; the list has nine
    // entries.
    return {
        QStringLiteral("说明："),
        QStringLiteral("   1.今年我校特长生专业测试实行网上报名，不再接受现场报名。"),
        QStringLiteral("   2.网上报名时间为：从即日起至%1，填写报名信息。")
            .arg(CalendarWords::deadline(dates.registrationDeadline)),
        QStringLiteral("   3.打印专业测试准考证时间：%1，打印专业测试准考证")
            .arg(CalendarWords::day(dates.printStart)),
        QStringLiteral(" （具体专业测试时间及考场见专业测试准考证）。"),
        QStringLiteral("   4.考生凭身份证、中考准考证和专业测试准考证在指定的开考时间前"),
        QStringLiteral("30分钟到考场门口集合，等待入场。"),
        QStringLiteral("      不能按时参加测试的，按自动放弃处理。"),
        QStringLiteral("   5.测试专业限报一项，且专项明确具体。\t"),
    };
}

QString lookupHint(const AdmissionDates& dates)
{
    // Photos are taken in once registration has closed; within the same month the print day is
    // written as its day alone.
    const QDate photos = dates.registrationDeadline.date();
    const QDate print = dates.printStart.date();
    // With the built-in dates, deadline 2018-06-18 and print start 2018-06-19 share a month, so
    // the hint reads "6月18日上传图片.19日打印,添加中考成绩".
    const bool sameMonth = photos.year() == print.year() && photos.month() == print.month();
    return QStringLiteral("%1上传图片.%2打印,添加中考成绩")
        .arg(monthDay(photos), sameMonth ? QStringLiteral("%1日").arg(print.day()) : monthDay(print));
}

} // namespace InstructionTexts
