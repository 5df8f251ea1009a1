#include "server/staff/StaffCommands.h"

#include "server/ServerSettings.h"
#include "server/provider/CandidateProvider.h"
#include "server/staff/CalendarSettings.h"
#include "server/staff/CandidateExport.h"
#include "server/staff/PhotoImport.h"
#include "server/staff/ResultsImport.h"
#include "server/staff/StaffActor.h"
#include "server/staff/StaffFiles.h"

#include <QFileInfo>

namespace StaffCommands {

QString importResults(CandidateStore& store, const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const QByteArray data = StaffFiles::read(fileName);
    return ResultsImport::run(store, data, name, ImportMode::Apply, StaffActor::local()).text(fileName);
}

QString importPhotos(CandidateStore& store, const QString& folder)
{
    return PhotoImport::run(store, PhotoImport::folder(folder), folder, ImportMode::Apply,
                            StaffActor::local())
        .text(folder);
}

QString exportTo(CandidateStore& store, const QString& fileName)
{
    return CandidateExport::run(store, fileName, StaffActor::local()).text(fileName);
}

QString calendar(CandidateStore& store, const ServerSettings& settings, CalendarAction action)
{
    CandidateProvider provider(store, settings.rules());
    if (action == CalendarAction::Store) {
        CalendarSettings::store(store, ServerCalendar{settings.rules().calendar, false}, StaffActor::local());
    } else if (action == CalendarAction::Clear) {
        CalendarSettings::clear(store, StaffActor::local());
    }
    const ServerCalendar c = provider.calendar();
    return QStringLiteral(
               "报名截止 %1，打印准考证 %2 至 %3（也是查看专业测试结果的日期），添加中考成绩从 %4 起；%5")
        .arg(ServerCalendar::formatTime(c.registrationDeadline), ServerCalendar::formatTime(c.printStart),
             ServerCalendar::formatTime(c.printEnd), ServerCalendar::formatTime(c.scoreStart),
             c.stored
                 ? QStringLiteral("保存在数据库中，服务器把它发给考生电脑")
                 : QStringLiteral(
                       "数据库中没有保存日程：这是 %1 的设置，只有服务器自己使用，考生电脑用程序内置的日期")
                       .arg(settings.fileName()));
}

} // namespace StaffCommands
