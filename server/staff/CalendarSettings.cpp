/*
 * Stores or removes the admission calendar as database settings. Both paths write every name in
 * ServerCalendar::Names in one store.write together with one audit entry listing each name's new
 * text or null, then add a StaffLog line after the write returns.
 */
#include "server/staff/CalendarSettings.h"

#include "base/core/Clock.h"
#include "server/http/RequestError.h"
#include "server/provider/ServerCalendar.h"
#include "server/staff/StaffActor.h"
#include "server/staff/StaffLog.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateStore.h"
#include "server/store/CandidateWriter.h"

#include <nlohmann/json.hpp>

namespace {
void audit(CandidateWriter& writer, const StaffActor& actor, const nlohmann::ordered_json& changes)
{
    AuditEntry entry;
    entry.when = Clock::currentDateTime();
    entry.source = actor.peer;
    entry.account = actor.account;
    entry.action = "staff-calendar";
    entry.changes = changes.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    entry.result = "applied";
    writer.appendAudit(entry);
}
} // namespace

void CalendarSettings::store(CandidateStore& store, const ServerCalendar& calendar, const StaffActor& actor)
{
    // The calendar is validated before the transaction opens.
    if (const auto problem = calendar.problem())
        throw RequestError(422, *problem);
    store.write([&](CandidateWriter& writer) {
        nlohmann::ordered_json changes = nlohmann::ordered_json::object();
        // Names[i] pairs with calendar.at(i); each time is stored as formatted text under
        // settingName(name).
        for (std::size_t i = 0; i < ServerCalendar::Names.size(); ++i) {
            const char* name = ServerCalendar::Names[i];
            const std::string text = ServerCalendar::formatTime(calendar.at(i)).toStdString();
            writer.setSetting(ServerCalendar::settingName(name), text);
            changes[name] = text;
        }
        audit(writer, actor, changes);
    });
    StaffLog::write(actor,
                    QStringLiteral("设置了报名日程：%1").arg(QString::fromStdString(calendar.headerValue())));
}

void CalendarSettings::clear(CandidateStore& store, const StaffActor& actor)
{
    store.write([&](CandidateWriter& writer) {
        nlohmann::ordered_json changes = nlohmann::ordered_json::object();
        for (const char* name : ServerCalendar::Names) {
            // A nullopt value removes the setting; the audit records null for every name.
            writer.setSetting(ServerCalendar::settingName(name), std::nullopt);
            changes[name] = nullptr;
        }
        audit(writer, actor, changes);
    });
    StaffLog::write(actor, QStringLiteral("删除了数据库中的报名日程，各服务器改按自己的配置文件"));
}
