/*
 * Serves the staff console's HTTP routes. routes declares each path with its method, access level,
 * body limit and permitted JSON members, and serve dispatches the call's action to one handler,
 * acting as the caller's account from the request's peer address. Handlers parse the JSON body
 * with the helpers at the top, which refuse a bad member through malformed, call the matching
 * staff operation on the store, and answer JSON marked no-store. Writing handlers such as correct,
 * results and the imports then call m_provider.invalidate. InputRefused from any handler becomes a
 * 422 answer listing the problems.
 */
#include "server/staff/StaffController.h"

#include "base/candidate/CandidateSchema.h"
#include "base/rules/Verdict.h"
#include "base/wire/RowSet.h"
#include "base/wire/StaffRoutes.h"
#include "base/wire/WireProtocol.h"
#include "base/wire/ZstdEncoder.h"
#include "server/http/AcceptEncoding.h"
#include "server/http/JsonBody.h"
#include "server/http/RequestError.h"
#include "server/provider/ApplyCodec.h"
#include "server/provider/CandidateProvider.h"
#include "server/provider/ServerCalendar.h"
#include "server/security/Account.h"
#include "server/security/StaffAccounts.h"
#include "server/staff/CalendarSettings.h"
#include "server/staff/CandidateEditor.h"
#include "server/staff/CandidateExport.h"
#include "server/staff/CandidateQuery.h"
#include "server/staff/FreedMemory.h"
#include "server/staff/PersonalDataErasure.h"
#include "server/staff/PhotoImport.h"
#include "server/staff/ResultsImport.h"
#include "server/staff/StaffActor.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateAccess.h"
#include "server/store/CandidateStore.h"
#include "server/web/AccessCode.h"

#include <QByteArray>
#include <QDate>

#include <nlohmann/json.hpp>

#include <charconv>
#include <deque>
#include <map>

namespace {
using nlohmann::json;
using namespace CandidateSchema;

std::string dump(const json& value)
{
    // The replace handler substitutes invalid UTF-8 in strings rather than throwing while the
    // answer is built.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

HttpResponse ok(const json& body)
{
    HttpResponse r(200, dump(body), wire::JsonContentType);
    // no-store keeps candidate data out of browser and proxy caches.
    r.setHeader("Cache-Control", "no-store");
    return r;
}

using JsonBody::malformed;

std::int64_t idOf(const json& body)
{
    const auto it = body.find("id");
    if (it == body.end())
        malformed("id", "缺失");
    // Unsigned values above INT64_MAX are refused before get<int64_t>, which would turn them into
    // negative ids; floats and strings fail is_number_integer.
    if (!it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
        malformed("id", "必须是整数");
    return it->get<std::int64_t>();
}

std::optional<QString> optionalText(const json& body, const char* name)
{
    const auto it = body.find(name);
    // An absent member gives nothing, while null or a number is refused; the text is not trimmed
    // here.
    if (it == body.end())
        return std::nullopt;
    if (!it->is_string())
        malformed(name, "必须是字符串");
    return QString::fromStdString(it->get<std::string>());
}

bool flag(const json& body, const char* name)
{
    const auto it = body.find(name);
    // Absent means false; only a JSON boolean is accepted, so a string or 1 is refused.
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
    // Each member must name a field of the table, and a field already gathered is refused by
    // scanning the pairs collected so far.
    for (const auto& [name, value] : members.items()) {
        const auto field = fieldByName(name);
        if (!field)
            malformed(where + "." + name, "不是考生表的字段");
        for (const auto& [seen, _] : out) {
            if (seen == *field)
                malformed(where + "." + name, "出现了两次");
        }
        // null is kept as an explicit clear, distinct from a member left out.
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
    // AbortOnBase64DecodingErrors makes any stray character fail the whole decode instead of being
    // skipped.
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
        // A line of 0 or less marks a problem of the whole file and is sent as null.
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
    // The answer carries the refusal's message, the full count and the listed problems, which may
    // be fewer than the count.
    HttpResponse r(422,
                   dump({{"error", e.message().toStdString()},
                         {"problemCount", e.count()},
                         {"problems", problemsJson(e.problems())}}),
                   wire::JsonContentType);
    r.setHeader("Cache-Control", "no-store");
    return r;
}

// The list in the candidate computers' row set: the table's columns, then `origin`; zstd-coded when
// the console allows it. A fraction of the JSON's bytes, written as the rows are read, and read
// without a parse per cell.
HttpResponse rowSetList(const HttpRequest& request, CandidateStore& store,
                        const CandidateQuery::Filter& filter,
                        const std::map<std::int64_t, std::string>& origins)
{
    // descriptors({}) gives the table's columns; origin is appended last, so each row adds exactly
    // one value after its cells.
    wire::FieldList fields = descriptors({});
    fields.push_back({"origin", wire::FieldType::String, 0, false});
    wire::RowSetWriter writer(fields);
    // About what a row of the demo table takes; pages never written are never touched.
    constexpr std::size_t RowBytesEstimate = 320;
    // The reservation scales with the table: 10,000 rows reserve about 3.2 MB.
    writer.reserve(store.approximateRowCount() * RowBytesEstimate);
    const std::string computer = CandidateAccess::originName(CandidateAccess::Origin::Computer);
    CandidateQuery::scan(store, filter, [&](CandidateStore::Cells cells) {
        for (const std::optional<std::string_view>& cell : cells)
            writer.addOptional(cell);
        std::int64_t id = 0;
        // from_chars leaves id at 0 when the cell is not a number.
        if (cells[Id])
            std::from_chars(cells[Id]->data(), cells[Id]->data() + cells[Id]->size(), id);
        const auto origin = origins.find(id);
        // Rows absent from origins get the Computer origin's name.
        writer.addValue(origin == origins.end() ? computer : origin->second);
    });
    std::string plain = writer.finish();
    HttpResponse r;
    if (AcceptEncoding::allows(request, wire::ZstdCoding)) {
        std::string coded;
        // Level 1, as the candidates' fetch: the fastest that shrinks the table to under a fifth.
        wire::ZstdEncoder(1).appendFrame(plain, coded);
        // Swapping with an empty string frees the plain buffer now, so the plain and coded copies
        // are not held together while the response is built.
        std::string().swap(plain);
        r.setBody(std::move(coded), wire::RowSetContentType);
        r.setHeader("Content-Encoding", wire::ZstdCoding);
    } else {
        r.setBody(std::move(plain), wire::RowSetContentType);
    }
    // Vary marks the body as depending on both the requested type and the accepted encodings.
    r.setHeader("Vary", "Accept, Accept-Encoding");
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
    // none builds a bodiless route with the shared body limit; jsonBody adds the permitted members
    // and a jsonDepth, 1 unless given; admin is a JSON POST raised to Admin.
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
    const auto admin = [&jsonBody](std::string_view operation, Action action,
                                   std::vector<std::string> members) {
        Route r = jsonBody("POST", operation, action, std::move(members));
        r.access = Access::Admin;
        return r;
    };
    // The account list is a GET, so it is built with none and raised to Admin by hand.
    Route accountList = none("GET", op::Accounts, AccountList);
    accountList.access = Access::Admin;
    // Every route is built through none, so each shares m_maxBodyBytes, including the imports
    // whose Base64 bodies are the largest.
    return {
        none("GET", op::Account, Account),
        jsonBody("POST", op::List, List, {"zhuanye", "kc", "ceshihege", "noPhoto", "noScore"}),
        none("GET", op::Counts, Counts),
        // values: {"<field>": "text" or null}
        jsonBody("POST", op::Correct, Correct, {"id", "values"}, 2),
        jsonBody("POST", op::Delete, Delete, {"id", "reason"}),
        jsonBody("POST", op::Results, Results, {"id", "ceshih", "kc", "ceshihege", "zkcj"}),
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
        none("GET", op::Revision, Revision),
        jsonBody("POST", op::Audit, AuditList, {"KH", "account", "action", "from", "until", "limit"}),
        // ids: [id, ...]; kc, ceshihege: text or null, left out to keep
        jsonBody("POST", op::Batch, Batch, {"ids", "kc", "ceshihege", "clearScore", "preview"}, 2),
        accountList,
        admin(op::AccountAdd, AccountAdd, {"name", "password", "admin"}),
        admin(op::AccountDisable, AccountDisable, {"name", "disabled"}),
        admin(op::AccountPassword, AccountPassword, {"name", "password"}),
        // examNumbers: ["<exam number>", ...], with the scope "listed" only
        jsonBody("POST", op::ErasePersonalData, ErasePersonalData,
                 {"scope", "examNumbers", "preview", "token"}, 2),
    };
}

HttpResponse StaffController::serve(const RouteCall& call)
{
    // The actor is the signed-in account's name and the request's peer address, for audit and log
    // lines.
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
        return ok(
            {{"account", actor.account}, {"role", call.caller.access == Access::Admin ? "admin" : "staff"}});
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
    // Cleared inline; the provider is invalidated before the calendar is read back for the answer.
    case CalendarClear:
        CalendarSettings::clear(m_store, actor);
        m_provider.invalidate();
        return calendar();
    case IssueAccessCode:
        return issueAccessCode(call, actor);
    case Revision:
        return ok({{"revision", m_provider.revision()}});
    case AuditList:
        return auditList(call);
    case Batch:
        return batch(call, actor);
    case AccountList:
        return accounts();
    case AccountAdd:
        return addAccount(call, actor);
    case AccountDisable:
        return disableAccount(call, actor);
    case AccountPassword:
        return resetPassword(call, actor);
    case ErasePersonalData:
        return erasePersonalData(call, actor);
    }
    // Reached only for an action value that matches no case of the enum.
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
    // origins is read once, before the rows, and matched by id for each of them.
    const std::map<std::int64_t, std::string> origins = m_store.origins();
    // A console that names the row-set type gets the binary list; any other gets JSON rows
    // carrying the same origin member.
    if (AcceptEncoding::namesType(call.request, wire::RowSetContentType))
        return rowSetList(call.request, m_store, filter, origins);
    json rows = json::array();
    for (const CandidateRow& row : CandidateQuery::list(m_store, filter)) {
        json item = ApplyCodec::rowToJson(row);
        const auto origin = origins.find(row.id);
        item["origin"] = origin == origins.end()
                             ? CandidateAccess::originName(CandidateAccess::Origin::Computer)
                             : origin->second;
        rows.push_back(std::move(item));
    }
    return ok({{"count", rows.size()}, {"rows", std::move(rows)}});
}

HttpResponse StaffController::counts()
{
    const auto tally = [](const CandidateQuery::Counts& counts) {
        const auto list = [](const std::vector<std::pair<QString, int>>& counted) {
            json out = json::array();
            for (const auto& [value, n] : counted)
                out.push_back({{"value", value.toStdString()}, {"count", n}});
            return out;
        };
        return json{{"total", counts.total},
                    {"bySubject", list(counts.bySubject)},
                    {"byRoom", list(counts.byRoom)},
                    {"byVerdict", list(counts.byVerdict)}};
    };
    // The same tally is built for live candidates and, under erased, for erased ones.
    json answer = tally(CandidateQuery::counts(m_store));
    answer["erased"] = tally(CandidateQuery::erasedCounts(m_store));
    return ok(answer);
}

HttpResponse StaffController::correct(const RouteCall& call, const StaffActor& actor)
{
    const json& body = call.body;
    const std::int64_t id = idOf(body);
    // values must be present; an empty object passes here as an empty list.
    if (!body.contains("values"))
        malformed("values", "缺失");
    const CandidateRow row =
        CandidateEditor::correct(m_store, m_provider.rules(), id, values(body["values"], "values"), actor);
    // Invalidated only after the editor returns; if it throws, the provider keeps what it had.
    m_provider.invalidate();
    return ok({{"row", ApplyCodec::rowToJson(row)}});
}

HttpResponse StaffController::remove(const RouteCall& call, const StaffActor& actor)
{
    const json& body = call.body;
    const std::int64_t id = idOf(body);
    const std::optional<QString> reason = optionalText(body, "reason");
    // A missing reason is passed as empty text.
    const std::string kh =
        CandidateEditor::remove(m_store, id, reason.value_or(QString()).toStdString(), actor);
    m_provider.invalidate();
    return ok({{"deleted", {{"id", id}, {"KH", kh}}}});
}

HttpResponse StaffController::results(const RouteCall& call, const StaffActor& actor)
{
    const std::int64_t id = idOf(call.body);
    // The body minus id is read as field values, so only the members the route allows (ceshih, kc,
    // ceshihege, zkcj) reach values, which then checks them as table fields.
    json members = call.body;
    members.erase("id");
    const CandidateRow row =
        CandidateEditor::setResults(m_store, m_provider.rules(), id, values(members, "请求体"), actor);
    m_provider.invalidate();
    return ok({{"row", ApplyCodec::rowToJson(row)}});
}

HttpResponse StaffController::importResults(const RouteCall& call, const StaffActor& actor)
{
    // Declared first so that it is destroyed last, after data, the summary and the JSON built
    // below.
    const FreedMemory givenBackLast;
    const json& body = call.body;
    const QString name = fileNameOf(body, "请求体");
    if (!body.contains("data"))
        malformed("data", "缺失");
    const QByteArray data = base64(body["data"], "data");
    // An absent or false preview applies.
    const ImportMode mode = flag(body, "preview") ? ImportMode::Preview : ImportMode::Apply;
    const ResultsImport::Summary summary =
        ResultsImport::run(m_store, data, name, mode, actor, m_provider.rules().maxScoreTenths);
    // An apply with problems has already thrown InputRefused inside run, so this line is reached
    // only after a write.
    if (mode == ImportMode::Apply)
        m_provider.invalidate();
    json changes = json::array();
    for (const ResultsImport::Change& c : summary.changes) {
        // The four slots map to ceshih, kc, ceshihege and zkcj, the order of the results columns
        // after KH.
        const auto results = [](const std::array<std::optional<std::string>, 4>& v) {
            return json{{"ceshih", optionalJson(v[0])},
                        {"kc", optionalJson(v[1])},
                        {"ceshihege", optionalJson(v[2])},
                        {"zkcj", optionalJson(v[3])}};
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
    // written is false only for a preview here, since an apply with problems never returns.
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
        // Each file object may hold only name and data; any other member is refused by name.
        for (const auto& [member, _] : file.items()) {
            if (member != "name" && member != "data")
                malformed(where + "." + member, "不是可识别的成员");
        }
        if (!file.contains("data"))
            malformed(where + ".data", "缺失");
        // Every file is decoded before the import runs, so a bad member anywhere refuses the
        // request before anything is read or written.
        sources.push_back(
            PhotoImport::inMemory(fileNameOf(file, where), base64(file["data"], where + ".data")));
    }
    const ImportMode mode = flag(body, "preview") ? ImportMode::Preview : ImportMode::Apply;
    const QString from = QStringLiteral("上传的文件");
    // Without partial the scope is AllOrNothing; with it, GoodOnes.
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
    // written is reported as true for any apply that returns.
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
    // The download name is fixed and never taken from the request.
    const std::string name = xlsx ? "talentreg.xlsx" : "talentreg.csv";
    const CandidateExport::File file =
        CandidateExport::build(m_store, f, QString::fromStdString(name), actor);
    HttpResponse r(200, file.data.toStdString(), CandidateExport::contentType(f).toStdString());
    r.setHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
    r.setHeader("Cache-Control", "no-store");
    // The row count travels in its own header beside the file body.
    r.setHeader("Talentreg-Export-Rows", std::to_string(file.summary.rows));
    return r;
}

HttpResponse StaffController::issueAccessCode(const RouteCall& call, const StaffActor& actor)
{
    const CandidateEditor::IssuedCode issued = CandidateEditor::issueAccessCode(m_store, idOf(call.body), actor);
    // The code is returned in AccessCode's grouped form, with the issue time and the row as it
    // stands after issuing.
    return ok({{"code", AccessCode::grouped(issued.code)},
               {"issuedAt", issued.issuedAt},
               {"row", ApplyCodec::rowToJson(issued.row)}});
}

HttpResponse StaffController::storeCalendar(const RouteCall& call, const StaffActor& actor)
{
    const json& body = call.body;
    // Each of the four times is required and must parse; the first bad one ends the request with
    // 422 before anything is stored.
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
    // Stored only when all four parsed; the provider is then invalidated so the answer shows the
    // new dates.
    CalendarSettings::store(m_store, c, actor);
    m_provider.invalidate();
    return calendar();
}

HttpResponse StaffController::calendar()
{
    return ok(calendarJson(m_provider.calendar()));
}

namespace {
// "text", null (cleared) or left out (kept).
std::optional<std::optional<std::string>> kept(const json& body, const char* name)
{
    const auto it = body.find(name);
    if (it == body.end())
        return std::nullopt;
    // The outer optional is set and the inner one empty, so null clears where an absent member
    // keeps.
    if (it->is_null())
        return std::optional<std::string>();
    if (!it->is_string())
        malformed(name, "必须是字符串或 null");
    return std::optional<std::string>(it->get<std::string>());
}

std::string requiredText(const json& body, const char* name)
{
    const auto it = body.find(name);
    if (it == body.end())
        malformed(name, "缺失");
    if (!it->is_string())
        malformed(name, "必须是字符串");
    return it->get<std::string>();
}

// The password's hash; the password itself is never kept, logged or answered.
std::string passwordHash(const json& body)
{
    std::string password = requiredText(body, "password");
    const QString problem = StaffAccounts::passwordProblem(password);
    if (!problem.isEmpty())
        throw RequestError(422, problem);
    std::string hash = Account::hashPassword(password);
    // Clears only this copy; the request's JSON body still holds its own.
    std::fill(password.begin(), password.end(), '\0');
    return hash;
}

// A day or a time of the audit's filter: "2018-06-19" or "2018-06-19T08:00:00" (the server's local
// time, as the lines are written).
QDateTime auditTime(const json& body, const char* name, bool endOfDay)
{
    const std::optional<QString> text = optionalText(body, name);
    // Absent or empty text means no bound, returned as an invalid QDateTime.
    if (!text || text->isEmpty())
        return {};
    // A day alone reaches to its end; Qt would read it as that day's midnight.
    QDateTime t;
    // For until, a day D becomes the next midnight and is compared with >=, so all of D is kept;
    // for from, D becomes its own midnight.
    if (const QDate d = QDate::fromString(*text, Qt::ISODate); d.isValid())
        t = endOfDay ? d.addDays(1).startOfDay() : d.startOfDay();
    else
        t = QDateTime::fromString(*text, Qt::ISODate);
    if (!t.isValid())
        throw RequestError(422,
                           QStringLiteral("%1 应为日期，例如 2018-06-19").arg(QString::fromLatin1(name)));
    return t;
}
} // namespace

HttpResponse StaffController::auditList(const RouteCall& call)
{
    const json& body = call.body;
    const std::optional<QString> kh = optionalText(body, "KH");
    const std::optional<QString> account = optionalText(body, "account");
    const std::optional<QString> action = optionalText(body, "action");
    const QDateTime from = auditTime(body, "from", false);
    const QDateTime until = auditTime(body, "until", true);
    // Without limit, at most 5000 lines are returned.
    std::int64_t limit = 5000;
    if (const auto it = body.find("limit"); it != body.end()) {
        // An unsigned value above INT64_MAX turns negative in get<int64_t> and fails the lower
        // bound.
        if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > 100000)
            malformed("limit", "必须是 1 到 100000 之间的整数");
        limit = it->get<std::int64_t>();
    }
    // Newest first, at most `limit`; `total` counts every line the filter selects.
    std::deque<json> lines;
    std::int64_t total = 0;
    std::map<std::string, int> accounts, actions;
    // accounts and actions are counted before any filter, so the choices offered cover every audit
    // line.
    m_store.scanAudit([&](const AuditEntry& e) {
        ++accounts[e.account];
        ++actions[e.action];
        // Only the KH filter is trimmed; a line without KH compares as empty and never matches a
        // non-empty filter.
        if (kh && !kh->isEmpty() && e.kh.value_or("") != kh->trimmed().toStdString())
            return;
        if (account && !account->isEmpty() && e.account != account->toStdString())
            return;
        if (action && !action->isEmpty() && e.action != action->toStdString())
            return;
        // from is inclusive and until exclusive.
        if ((from.isValid() && e.when < from) || (until.isValid() && e.when >= until))
            return;
        ++total;
        // What the audit keeps, as it keeps it: nothing is looked up in the candidate table.
        lines.push_back(
            {{"at", e.when.toOffsetFromUtc(e.when.offsetFromUtc()).toString(Qt::ISODate).toStdString()},
             {"account", e.account},
             {"source", e.source},
             {"action", e.action},
             {"KH", e.kh ? json(*e.kh) : json(nullptr)},
             {"changes", e.changes},
             {"result", e.result},
             {"reason", e.reason}});
        // Lines are kept in scan order and past limit the earliest is dropped, so the last limit
        // lines survive; the reverse loop below then sends them.
        if (std::int64_t(lines.size()) > limit)
            lines.pop_front();
    });
    json out = json::array();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        out.push_back(std::move(*it));
    json knownAccounts = json::array(), knownActions = json::array();
    for (const auto& [name, _] : accounts)
        knownAccounts.push_back(name);
    for (const auto& [name, _] : actions)
        knownActions.push_back(name);
    return ok({{"total", total},
               {"lines", std::move(out)},
               {"accounts", std::move(knownAccounts)},
               {"actions", std::move(knownActions)}});
}

HttpResponse StaffController::batch(const RouteCall& call, const StaffActor& actor)
{
    const json& body = call.body;
    const auto list = body.find("ids");
    if (list == body.end() || !list->is_array())
        malformed("ids", "必须是数组");
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const json& id = (*list)[i];
        // Same bound as idOf: unsigned values above INT64_MAX are refused before conversion.
        if (!id.is_number_integer() ||
            (id.is_number_unsigned() && id.get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
            malformed("ids[" + std::to_string(i) + "]", "必须是整数");
        ids.push_back(id.get<std::int64_t>());
    }
    CandidateEditor::Batch what;
    // kept tells absent, null and text apart for kc and ceshihege; clearScore and preview default
    // to false.
    what.kc = kept(body, "kc");
    what.ceshihege = kept(body, "ceshihege");
    what.clearScore = flag(body, "clearScore");
    const bool preview = flag(body, "preview");
    const std::vector<CandidateEditor::BatchChange> changes =
        CandidateEditor::batch(m_store, ids, what, preview, actor);
    // A preview writes nothing, so the provider keeps its data.
    if (!preview)
        m_provider.invalidate();
    json rows = json::array();
    int changed = 0, scores = 0, scoresCleared = 0;
    for (const CandidateEditor::BatchChange& c : changes) {
        changed += c.changed();
        // True when a pass turns into anything else; scoresLeavingPass counts such rows that hold
        // a non-empty score.
        const bool leaves = c.verdictBefore && Verdict::isPassed(*c.verdictBefore) &&
                            !(c.verdictAfter && Verdict::isPassed(*c.verdictAfter));
        scores += leaves && c.score && !c.score->empty();
        scoresCleared += c.scoreCleared;
        rows.push_back(
            {{"id", c.id},
             {"KH", c.kh},
             {"changed", c.changed()},
             {"before", {{"kc", optionalJson(c.kcBefore)}, {"ceshihege", optionalJson(c.verdictBefore)}}},
             {"after", {{"kc", optionalJson(c.kcAfter)}, {"ceshihege", optionalJson(c.verdictAfter)}}},
             {"hasScore", c.score && !c.score->empty()},
             {"scoreCleared", c.scoreCleared}});
    }
    return ok({{"preview", preview},
               {"written", !preview},
               {"selected", changes.size()},
               {"changed", changed},
               {"scoresLeavingPass", scores},
               {"scoresCleared", scoresCleared},
               {"changes", std::move(rows)}});
}

HttpResponse StaffController::accounts()
{
    json list = json::array();
    for (const StoredAccount& a : StaffAccounts::list(m_store))
        list.push_back(
            {{"name", a.name}, {"admin", a.admin}, {"disabled", a.disabled}, {"createdAt", a.createdAt}});
    return ok({{"accounts", std::move(list)}});
}

HttpResponse StaffController::addAccount(const RouteCall& call, const StaffActor& actor)
{
    const std::string name = requiredText(call.body, "name");
    // The password is checked and hashed before add runs, so a rejected password stops the request
    // before any account is touched.
    StaffAccounts::add(m_store, name, passwordHash(call.body), flag(call.body, "admin"), actor);
    // Each account change answers with the full list, as accounts builds it.
    return accounts();
}

HttpResponse StaffController::disableAccount(const RouteCall& call, const StaffActor& actor)
{
    const std::string name = requiredText(call.body, "name");
    // disabled must be present, since flag reads an absent member as false and would enable the
    // account.
    if (!call.body.contains("disabled"))
        malformed("disabled", "缺失");
    StaffAccounts::setDisabled(m_store, name, flag(call.body, "disabled"), actor);
    return accounts();
}

HttpResponse StaffController::resetPassword(const RouteCall& call, const StaffActor& actor)
{
    const std::string name = requiredText(call.body, "name");
    StaffAccounts::resetPassword(m_store, name, passwordHash(call.body), actor);
    return accounts();
}

HttpResponse StaffController::erasePersonalData(const RouteCall& call, const StaffActor& actor)
{
    const json& body = call.body;
    const std::optional<QString> scopeName = optionalText(body, "scope");
    if (!scopeName)
        malformed("scope", "缺失");
    const auto scope = PersonalDataErasure::scopeByName(scopeName->toStdString());
    if (!scope)
        malformed("scope", "必须是 \"not-passed\"、\"listed\" 或 \"all\"");
    PersonalDataErasure::Request wanted;
    wanted.scope = *scope;
    const auto numbers = body.find("examNumbers");
    // examNumbers is required exactly when scope is listed: the two sides of != differ when one
    // holds and the other does not.
    if ((numbers != body.end()) != (*scope == PersonalDataErasure::Scope::Listed))
        malformed("examNumbers", "只在 scope 为 \"listed\" 时给出，且必须给出");
    if (numbers != body.end()) {
        if (!numbers->is_array())
            malformed("examNumbers", "必须是数组");
        // Exam numbers are not checked for form here, unlike the command-line list.
        for (const json& n : *numbers) {
            if (!n.is_string())
                malformed("examNumbers", "的每一项必须是字符串");
            wanted.examNumbers.push_back(n.get<std::string>());
        }
    }
    const ImportMode mode = flag(body, "preview") ? ImportMode::Preview : ImportMode::Apply;
    // An absent token is empty text.
    const std::string token = optionalText(body, "token").value_or(QString()).toStdString();
    const PersonalDataErasure::Summary s =
        PersonalDataErasure::run(m_store, m_provider.calendar(), wanted, mode, token, actor);
    // Invalidated only when the erasure wrote something.
    if (s.written)
        m_provider.invalidate();
    json counts = json::array();
    for (const ErasedCount& c : s.counts)
        counts.push_back(
            {{"zhuanye", c.zhuanye}, {"kc", c.kc}, {"ceshihege", c.ceshihege}, {"count", c.count}});
    return ok({{"preview", s.preview},
               {"written", s.written},
               {"summary", s.text().toStdString()},
               {"scope", PersonalDataErasure::scopeName(s.scope)},
               {"token", s.token},
               {"candidates", s.erased.candidates},
               {"photos", s.erased.photos},
               {"webSignIns", s.erased.webSignIns},
               {"storedAnswers", s.erased.answers},
               {"auditLines", s.erased.auditLines},
               {"counts", counts},
               {"notFound", s.notFound},
               {"filesRewritten", s.filesRewritten}});
}
