/*
 * Command-line forms of the staff operations. Each builds a local actor, runs the same import,
 * export, calendar or erasure code the staff routes use, and returns that operation's summary text
 * for printing. Results and photos are always applied, never previewed; the erasure previews
 * without a token and applies with one. Problems reach the caller as exceptions thrown by the
 * operations or by the exam-number list check.
 */
#include "server/staff/StaffCommands.h"

#include "base/rules/ExamNumber.h"
#include "server/ServerSettings.h"
#include "server/provider/CandidateProvider.h"
#include "server/staff/CalendarSettings.h"
#include "server/staff/CandidateExport.h"
#include "server/staff/InputErrors.h"
#include "server/staff/PersonalDataErasure.h"
#include "server/staff/PhotoImport.h"
#include "server/staff/ResultsImport.h"
#include "server/staff/StaffActor.h"
#include "server/staff/StaffFiles.h"

#include <QFileInfo>

namespace StaffCommands {

QString importResults(CandidateStore& store, const QString& fileName, qint64 maxScoreTenths)
{
    // Problems are reported under the bare file name, while the summary text names the path as
    // given.
    const QString name = QFileInfo(fileName).fileName();
    const QByteArray data = StaffFiles::read(fileName);
    return ResultsImport::run(store, data, name, ImportMode::Apply, StaffActor::local(), maxScoreTenths)
        .text(fileName);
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
    // The calendar is read only after any store or clear, so the text reports it as it stands
    // after the action.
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

QString erasePersonalData(CandidateStore& store, const ServerSettings& settings, const QString& scope,
                          const QString& token)
{
    PersonalDataErasure::Request request;
    // A named scope other than Listed is taken as it is; any other text, including the listed
    // scope's own name, is read as a path to a file of exam numbers.
    if (const auto named = PersonalDataErasure::scopeByName(scope.toStdString());
        named && *named != PersonalDataErasure::Scope::Listed) {
        request.scope = *named;
    } else {
        request.scope = PersonalDataErasure::Scope::Listed;
        const QString name = QFileInfo(scope).fileName();
        const QStringList lines = QString::fromUtf8(StaffFiles::read(scope)).split(QLatin1Char('\n'));
        InputErrors errors;
        for (int i = 0; i < lines.size(); ++i) {
            // The byte-order mark is removed from each line so that the first line of a file saved
            // with one still checks; blank lines are skipped, and line numbers count from 1.
            const QString kh = StaffFiles::cellText(QString(lines[i]).remove(QChar(0xFEFF)));
            if (kh.isEmpty())
                continue;
            if (!ExamNumber::isValid(kh))
                errors.add(name, i + 1, QStringLiteral("不是 12 位数字的中考准考证号"));
            else
                request.examNumbers.push_back(kh.toStdString());
        }
        // Every bad line is gathered before anything is erased, so one refusal lists them all.
        errors.throwIfAny();
    }
    CandidateProvider provider(store, settings.rules());
    // An empty token asks for a preview; the preview's summary carries the token the confirming
    // command passes back.
    const PersonalDataErasure::Summary summary = PersonalDataErasure::run(
        store, provider.calendar(), request, token.isEmpty() ? ImportMode::Preview : ImportMode::Apply,
        token.toStdString(), StaffActor::local());
    QString text = summary.text();
    // The confirming command is printed only when a preview would erase at least one candidate,
    // and repeats the scope as given.
    if (summary.preview && summary.erased.candidates > 0)
        text += QStringLiteral("\n清除：talentreg-server erase-personal-data %1 --confirm %2")
                    .arg(scope, QString::fromStdString(summary.token));
    return text;
}

} // namespace StaffCommands
