#include "server/staff/StaffController.h"

#include "base/candidate/CandidateSchema.h"
#include "base/wire/StaffRoutes.h"
#include "base/wire/WireProtocol.h"
#include "server/http/JsonBody.h"
#include "server/http/RequestError.h"
#include "server/provider/ApplyCodec.h"
#include "server/provider/CandidateProvider.h"
#include "server/provider/ServerCalendar.h"
#include "server/staff/CalendarSettings.h"
#include "server/staff/CandidateEditor.h"
#include "server/staff/CandidateExport.h"
#include "server/staff/CandidateQuery.h"
#include "server/staff/FreedMemory.h"
#include "server/staff/PhotoImport.h"
#include "server/staff/ResultsImport.h"
#include "server/staff/StaffActor.h"
#include "server/web/AccessCode.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace {
using nlohmann::json;
using namespace CandidateSchema;

std::string dump(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

HttpResponse ok(const json& body)
{
    HttpResponse r(200, dump(body), wire::JsonContentType);
    r.setHeader("Cache-Control", "no-store");
    return r;
}

using JsonBody::malformed;

std::int64_t idOf(const json& body)
{
    const auto it = body.find("id");
    if (it == body.end())
        malformed("id", "缺失");
    if (!it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
        malformed("id", "必须是整数");
    return it->get<std::int64_t>();
}

std::optional<QString> optionalText(const json& body, const char* name)
{
    const auto it = body.find(name);
    if (it == body.end())
        return std::nullopt;
    if (!it->is_string())
        malformed(name, "必须是字符串");
    return QString::fromStdString(it->get<std::string>());
}

bool flag(const json& body, const char* name)
{
    const auto it = body.find(name);
    if (it == body.end())
        return false;
    if (!it->is_boolean())
        malformed(name, "必须是 true 或 false");
    return it->get<bool>();
}

// {"<field name>": "text" or null, ...}
CandidateEditor::Values values(const json& members, const std::string& where)
{
    if (!members.is_object())
        malformed(where, "必须是对象");
    CandidateEditor::Values out;
    for (const auto& [name, value] : members.items()) {
        const auto field = fieldByName(name);
        if (!field)
            malformed(where + "." + name, "不是考生表的字段");
        for (const auto& [seen, _] : out) {
            if (seen == *field)
                malformed(where + "." + name, "出现了两次");
        }
        if (value.is_null())
            out.emplace_back(*field, std::nullopt);
        else if (value.is_string())
            out.emplace_back(*field, value.get<std::string>());
        else
            malformed(where + "." + name, "必须是字符串或 null");
    }
    return out;
}

QByteArray base64(const json& value, const std::string& where)
{
    if (!value.is_string())
        malformed(where, "必须是 Base64 字符串");
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(value.get<std::string>()),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        malformed(where, "不是有效的 Base64");
    return *decoded;
}

QString fileNameOf(const json& file, const std::string& where)
{
    const auto it = file.find("name");
    if (it == file.end() || !it->is_string())
        malformed(where + ".name", "必须是字符串");
    const QString name = QString::fromStdString(it->get<std::string>());
    // The name only, as a file dialog gives it, never a path.
    if (name.isEmpty() || name.size() > 255 || name.contains(QLatin1Char('/')) ||
        name.contains(QLatin1Char('\\')))
        malformed(where + ".name", "必须是不含路径的文件名");
    return name;
}

json problemsJson(const std::vector<InputProblem>& problems)
{
    json list = json::array();
    for (const InputProblem& p : problems) {
        json item = {{"file", p.file.toStdString()}, {"message", p.message.toStdString()}};
        item["line"] = p.line > 0 ? json(p.line) : json(nullptr);
        list.push_back(item);
    }
    return list;
}

json optionalJson(const std::optional<std::string>& value)
{
    return value ? json(*value) : json(nullptr);
}

HttpResponse refusedInput(const InputRefused& e)
{
    HttpResponse r(422,
                   dump({{"error", e.message().toStdString()},
                         {"problemCount", e.count()},
                         {"problems", problemsJson(e.problems())}}),
                   wire::JsonContentType);
    r.setHeader("Cache-Control", "no-store");
    return r;
}

json calendarJson(const ServerCalendar& c)
{
    return {{ServerCalendar::RegistrationDeadline,
             ServerCalendar::formatTime(c.registrationDeadline).toStdString()},
            {ServerCalendar::PrintStart, ServerCalendar::formatTime(c.printStart).toStdString()},
            {ServerCalendar::PrintEnd, ServerCalendar::formatTime(c.printEnd).toStdString()},
            {ServerCalendar::ScoreStart, ServerCalendar::formatTime(c.scoreStart).toStdString()},
            {"stored", c.stored}};
}

} // namespace

StaffController::StaffController(CandidateStore& store, CandidateProvider& provider, std::size_t maxBodyBytes)
    : m_store(store), m_provider(provider), m_maxBodyBytes(maxBodyBytes)
{
}

RouteScope StaffController::scope() const
{
    return {wire::staff::scopePath(), Access::Staff};
}

std::vector<Route> StaffController::routes() const
{
    namespace op = wire::staff;
    const auto none = [this](const char* method, std::string_view operation, Action action) {
        Route r;
        r.method = method;
        r.path = op::path(operation);
        r.access = Access::Staff;
        r.maxBodyBytes = m_maxBodyBytes;
        r.action = action;
        return r;
    };
    const auto jsonBody = [&none](const char* method, std::string_view operation, Action action,
                                  std::vector<std::string> members, int depth = 1) {
        Route r = none(method, operation, action);
        r.body = BodyType::Json;
        r.members = std::move(members);
        r.jsonDepth = depth;
        return r;
    };
    return {
        none("GET", op::Account, Account),
        jsonBody("POST", op::List, List, {"zhuanye", "kc", "ceshihege", "noPhoto", "noScore"}),
        none("GET", op::Counts, Counts),
        // values: {"<field>": "text" or null}
        jsonBody("POST", op::Correct, Correct, {"id", "values"}, 2),
        jsonBody("POST", op::Delete, Delete, {"id", "reason"}),
        jsonBody("POST", op::Results, Results, {"id", "ceshih", "kc", "ceshihege"}),
        jsonBody("POST", op::ImportResults, ImportResults, {"name", "data", "preview"}),
        // files: [{"name": ..., "data": ...}, ...]
        jsonBody("POST", op::ImportPhotos, ImportPhotos, {"files", "preview", "partial"}, 3),
        none("GET", op::ExportCsv, ExportCsv),
        none("GET", op::ExportXlsx, ExportXlsx),
        none("GET", op::Calendar, CalendarShow),
        jsonBody("PUT", op::Calendar, CalendarStore,
                 {ServerCalendar::RegistrationDeadline, ServerCalendar::PrintStart, ServerCalendar::PrintEnd,
                  ServerCalendar::ScoreStart}),
        none("DELETE", op::Calendar, CalendarClear),
        jsonBody("POST", op::AccessCode, IssueAccessCode, {"id"}),
    };
}

HttpResponse StaffController::serve(const RouteCall& call)
{
    const StaffActor actor{call.caller.name, call.request.peer};
    try {
        return run(Action(call.route.action), call, actor);
    } catch (const InputRefused& e) {
        return refusedInput(e);
    }
}

HttpResponse StaffController::run(Action action, const RouteCall& call, const StaffActor& actor)
{
    switch (action) {
    case Account:
        return ok({{"account", actor.account}, {"role", "staff"}});
    case List:
        return list(call);
    case Counts:
        return counts();
    case Correct:
        return correct(call, actor);
    case Delete:
        return remove(call, actor);
    case Results:
        return results(call, actor);
    case ImportResults:
        return importResults(call, actor);
    case ImportPhotos:
        return importPhotos(call, actor);
    case ExportCsv:
        return exportFile(false, actor);
    case ExportXlsx:
        return exportFile(true, actor);
    case CalendarShow:
        return calendar();
    case CalendarStore:
        return storeCalendar(call, actor);
    case CalendarClear:
        CalendarSettings::clear(m_store, actor);
        m_provider.invalidate();
        return calendar();
    case IssueAccessCode:
        return issueAccessCode(call, actor);
    }
    throw RequestError(404, QStringLiteral("没有这个路径"));
}

HttpResponse StaffController::list(const RouteCall& call)
{
    const json& body = call.body;
    CandidateQuery::Filter filter;
    filter.zhuanye = optionalText(body, "zhuanye");
    filter.kc = optionalText(body, "kc");
    filter.ceshihege = optionalText(body, "ceshihege");
    filter.noPhoto = flag(body, "noPhoto");
    filter.noScore = flag(body, "noScore");
    json rows = json::array();
    for (const CandidateRow& row : CandidateQuery::list(m_store, filter))
        rows.push_back(ApplyCodec::rowToJson(row));
    return ok({{"count", rows.size()}, {"rows", std::move(rows)}});
}

HttpResponse StaffController::counts()
{
    const CandidateQuery::Counts counts = CandidateQuery::counts(m_store);
    const auto list = [](const std::vector<std::pair<QString, int>>& counted) {
        json out = json::array();
        for (const auto& [value, n] : counted)
            out.push_back({{"value", value.toStdString()}, {"count", n}});
        return out;
    };
    return ok({{"total", counts.total},
               {"bySubject", list(counts.bySubject)},
               {"byRoom", list(counts.byRoom)},
               {"byVerdict", list(counts.byVerdict)}});
}

HttpResponse StaffController::correct(const RouteCall& call, const StaffActor& actor)
{
    const json& body = call.body;
    const std::int64_t id = idOf(body);
    if (!body.contains("values"))
        malformed("values", "缺失");
    const CandidateRow row =
        CandidateEditor::correct(m_store, m_provider.rules(), id, values(body["values"], "values"), actor);
    m_provider.invalidate();
    return ok({{"row", ApplyCodec::rowToJson(row)}});
}

HttpResponse StaffController::remove(const RouteCall& call, const StaffActor& actor)
{
    const json& body = call.body;
    const std::int64_t id = idOf(body);
    const std::optional<QString> reason = optionalText(body, "reason");
    const std::string kh =
        CandidateEditor::remove(m_store, id, reason.value_or(QString()).toStdString(), actor);
    m_provider.invalidate();
    return ok({{"deleted", {{"id", id}, {"KH", kh}}}});
}

HttpResponse StaffController::results(const RouteCall& call, const StaffActor& actor)
{
    const std::int64_t id = idOf(call.body);
    json members = call.body;
    members.erase("id");
    const CandidateRow row = CandidateEditor::setResults(m_store, id, values(members, "请求体"), actor);
    m_provider.invalidate();
    return ok({{"row", ApplyCodec::rowToJson(row)}});
}

HttpResponse StaffController::importResults(const RouteCall& call, const StaffActor& actor)
{
    const FreedMemory givenBackLast;
    const json& body = call.body;
    const QString name = fileNameOf(body, "请求体");
    if (!body.contains("data"))
        malformed("data", "缺失");
    const QByteArray data = base64(body["data"], "data");
    const ImportMode mode = flag(body, "preview") ? ImportMode::Preview : ImportMode::Apply;
    const ResultsImport::Summary summary = ResultsImport::run(m_store, data, name, mode, actor);
    if (mode == ImportMode::Apply)
        m_provider.invalidate();
    json changes = json::array();
    for (const ResultsImport::Change& c : summary.changes) {
        const auto results = [](const std::array<std::optional<std::string>, 3>& v) {
            return json{{"ceshih", optionalJson(v[0])},
                        {"kc", optionalJson(v[1])},
                        {"ceshihege", optionalJson(v[2])}};
        };
        changes.push_back({{"line", c.line},
                           {"id", c.id},
                           {"KH", c.kh},
                           {"changed", c.changed()},
                           {"before", results(c.before)},
                           {"after", results(c.after)}});
    }
    json columns = json::array(), ignored = json::array();
    for (const QString& c : summary.missingColumns)
        columns.push_back(c.toStdString());
    for (const QString& c : summary.ignoredColumns)
        ignored.push_back(c.toStdString());
    return ok({{"preview", mode == ImportMode::Preview},
               {"written", summary.written()},
               {"summary", summary.text(name).toStdString()},
               {"encoding", summary.encoding.toStdString()},
               {"sheet", summary.sheet.toStdString()},
               {"rows", summary.rows},
               {"changed", summary.changed},
               {"passed", summary.passed},
               {"missingColumns", columns},
               {"ignoredColumns", ignored},
               {"changes", changes},
               {"problemCount", summary.problemCount},
               {"problems", problemsJson(summary.problems)}});
}

HttpResponse StaffController::importPhotos(const RouteCall& call, const StaffActor& actor)
{
    const json& body = call.body;
    const auto files = body.find("files");
    if (files == body.end() || !files->is_array())
        malformed("files", "必须是数组");
    std::vector<PhotoImport::Source> sources;
    for (std::size_t i = 0; i < files->size(); ++i) {
        const json& file = (*files)[i];
        const std::string where = "files[" + std::to_string(i) + "]";
        if (!file.is_object())
            malformed(where, "必须是对象");
        for (const auto& [member, _] : file.items()) {
            if (member != "name" && member != "data")
                malformed(where + "." + member, "不是可识别的成员");
        }
        if (!file.contains("data"))
            malformed(where + ".data", "缺失");
        sources.push_back(
            PhotoImport::inMemory(fileNameOf(file, where), base64(file["data"], where + ".data")));
    }
    const ImportMode mode = flag(body, "preview") ? ImportMode::Preview : ImportMode::Apply;
    const QString from = QStringLiteral("上传的文件");
    const PhotoImport::Scope scope =
        flag(body, "partial") ? PhotoImport::Scope::GoodOnes : PhotoImport::Scope::AllOrNothing;
    const PhotoImport::Summary summary = PhotoImport::run(m_store, sources, from, mode, actor, scope);
    if (mode == ImportMode::Apply)
        m_provider.invalidate();
    json photos = json::array();
    for (const PhotoImport::Item& p : summary.items) {
        photos.push_back({{"file", p.file.toStdString()},
                          {"id", p.id},
                          {"KH", p.kh},
                          {"replaced", p.replaced},
                          {"original", {{"width", p.original.width()}, {"height", p.original.height()}}},
                          {"stored", {{"width", p.stored.width()}, {"height", p.stored.height()}}},
                          {"bytes", p.bytesStored}});
    }
    return ok({{"preview", mode == ImportMode::Preview},
               {"written", mode == ImportMode::Apply},
               {"summary", summary.text().toStdString()},
               {"photos", photos},
               {"shrunk", summary.shrunk},
               {"replaced", summary.replaced},
               {"problemCount", summary.problemCount},
               {"problems", problemsJson(summary.problems)}});
}

HttpResponse StaffController::exportFile(bool xlsx, const StaffActor& actor)
{
    const CandidateExport::Format f = xlsx ? CandidateExport::Format::Xlsx : CandidateExport::Format::Csv;
    const std::string name = xlsx ? "talentreg.xlsx" : "talentreg.csv";
    const CandidateExport::File file =
        CandidateExport::build(m_store, f, QString::fromStdString(name), actor);
    HttpResponse r(200, file.data.toStdString(), CandidateExport::contentType(f).toStdString());
    r.setHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
    r.setHeader("Cache-Control", "no-store");
    r.setHeader("Talentreg-Export-Rows", std::to_string(file.summary.rows));
    return r;
}

HttpResponse StaffController::issueAccessCode(const RouteCall& call, const StaffActor& actor)
{
    const CandidateEditor::IssuedCode issued = CandidateEditor::issueAccessCode(m_store, idOf(call.body), actor);
    return ok({{"code", AccessCode::grouped(issued.code)},
               {"issuedAt", issued.issuedAt},
               {"row", ApplyCodec::rowToJson(issued.row)}});
}

HttpResponse StaffController::storeCalendar(const RouteCall& call, const StaffActor& actor)
{
    const json& body = call.body;
    const auto time = [&body](const char* name) {
        const std::optional<QString> text = optionalText(body, name);
        if (!text)
            malformed(name, "缺失");
        const QDateTime t = ServerCalendar::parseTime(*text);
        if (!t.isValid())
            throw RequestError(
                422,
                QStringLiteral("%1 应为本地时间，例如 2018-06-18T00:00:00").arg(QString::fromLatin1(name)));
        return t;
    };
    ServerCalendar c;
    c.registrationDeadline = time(ServerCalendar::RegistrationDeadline);
    c.printStart = time(ServerCalendar::PrintStart);
    c.printEnd = time(ServerCalendar::PrintEnd);
    c.scoreStart = time(ServerCalendar::ScoreStart);
    CalendarSettings::store(m_store, c, actor);
    m_provider.invalidate();
    return calendar();
}

HttpResponse StaffController::calendar()
{
    return ok(calendarJson(m_provider.calendar()));
}
