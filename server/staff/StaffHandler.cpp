/*
 * Serves the staff operations over HTTP. handle admits only staff identities on the prefix, builds
 * a StaffActor from the account and peer, and route picks one operation from the rest of the path
 * and the method. Each operation checks its JSON body strictly through the helpers here, which
 * throw a RequestError 400 naming the member. It then calls the staff module and answers with
 * no-store JSON. Edits, applied imports and calendar changes are followed by
 * m_provider.invalidate(). InputRefused becomes a 422 that lists the problems.
 */
#include "server/staff/StaffHandler.h"

#include "base/candidate/CandidateSchema.h"
#include "base/wire/WireProtocol.h"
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

#include <cctype>

namespace {
using nlohmann::json;
using namespace CandidateSchema;

std::string dump(const json& value)
{
    // Compact output, with invalid UTF-8 in any string replaced rather than making dump throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

HttpResponse ok(const json& body)
{
    // Every successful JSON reply is marked no-store, because it carries candidate data.
    HttpResponse r(200, dump(body), wire::JsonContentType);
    r.setHeader("Cache-Control", "no-store");
    return r;
}

HttpResponse wrongMethod(const char* allowed)
{
    // A 405 carries Allow with the accepted methods, so a client can tell which ones to use.
    HttpResponse r = HttpResponse::error(405, "此路径不支持该请求方法");
    r.setHeader("Allow", allowed);
    return r;
}

[[noreturn]] void malformed(const std::string& where, const char* what)
{
    // Never returns. The message names the member path, such as files[2].name or values.KH,
    // followed by what is wrong with it.
    throw RequestError(
        400,
        QStringLiteral("请求格式错误：%1 %2").arg(QString::fromStdString(where), QString::fromUtf8(what)));
}

// The body as a JSON object with only the given members.
json object(const HttpRequest& request, std::initializer_list<const char*> allowed)
{
    // Only the media type counts. For "Application/JSON ; charset=utf-8" the part before ';' is
    // "Application/JSON ", which is trimmed at the end and lowercased to application/json.
    std::string type = request.header("Content-Type");
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    for (char& c : type)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (type != "application/json")
        throw RequestError(415, QStringLiteral("请求体必须是 application/json"));
    json body;
    // Any parse error, including an empty body, becomes a 400 rather than escaping as a json
    // exception.
    try {
        body = json::parse(request.body);
    } catch (const json::exception&) {
        malformed("请求体", "不是有效的 JSON");
    }
    if (!body.is_object())
        malformed("请求体", "必须是对象");
    // Unknown members are refused rather than ignored, so a misspelt option such as noscore fails
    // loudly instead of quietly taking its default.
    for (const auto& [name, value] : body.items()) {
        bool known = false;
        for (const char* a : allowed)
            known = known || name == a;
        if (!known)
            malformed(name, "不是可识别的成员");
    }
    return body;
}

std::int64_t idOf(const json& body)
{
    const auto it = body.find("id");
    if (it == body.end())
        malformed("id", "缺失");
    // Only integer JSON numbers that fit int64 pass: 3.0 and "3" are refused. An unsigned value
    // above INT64_MAX is refused before get<int64_t> could turn it negative.
    if (!it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
        malformed("id", "必须是整数");
    return it->get<std::int64_t>();
}

std::optional<QString> optionalText(const json& body, const char* name)
{
    // An absent member gives nullopt. A present member that is not a string, null included, is a
    // 400.
    const auto it = body.find(name);
    if (it == body.end())
        return std::nullopt;
    if (!it->is_string())
        malformed(name, "必须是字符串");
    return QString::fromStdString(it->get<std::string>());
}

bool flag(const json& body, const char* name)
{
    // An absent member means false. Only a JSON boolean is accepted, so 1 or "true" is a 400.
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
    // Turns a member object into field/value pairs for CandidateEditor. A null value becomes
    // nullopt and a string is kept as it is.
    if (!members.is_object())
        malformed(where, "必须是对象");
    CandidateEditor::Values out;
    for (const auto& [name, value] : members.items()) {
        const auto field = fieldByName(name);
        if (!field)
            malformed(where + "." + name, "不是考生表的字段");
        // A parsed JSON object holds each key once, so this refuses two distinct names that
        // fieldByName resolves to the same field.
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
    // Strict decoding: a character outside the alphabet or bad padding is a 400 instead of being
    // skipped. An empty string decodes to an empty array and passes.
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
        // InputErrors::fail is given 0 for whole-file problems, as TextEncoding does, so a
        // non-positive line is sent as null rather than 0.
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
    // 422 means the body was well-formed but its content was refused. problemCount comes from
    // count() and is sent beside the list, in the same shape as the import replies.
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
    // The keys are the same ServerCalendar constants that a PUT reads, so a GET reply can be sent
    // back as a PUT body after dropping stored.
    return {{ServerCalendar::RegistrationDeadline,
             ServerCalendar::formatTime(c.registrationDeadline).toStdString()},
            {ServerCalendar::PrintStart, ServerCalendar::formatTime(c.printStart).toStdString()},
            {ServerCalendar::PrintEnd, ServerCalendar::formatTime(c.printEnd).toStdString()},
            {ServerCalendar::ScoreStart, ServerCalendar::formatTime(c.scoreStart).toStdString()},
            {"stored", c.stored}};
}

} // namespace

// Both are held by reference, so the store and provider must outlive the handler.
StaffHandler::StaffHandler(CandidateStore& store, CandidateProvider& provider)
    : m_store(store), m_provider(provider)
{
}

std::string StaffHandler::pathPrefix()
{
    // Built from wire::DefaultContext on each call, so the prefix follows that constant, for
    // example "/datasnap/staff/".
    return "/" + std::string(wire::DefaultContext) + "staff/";
}

bool StaffHandler::isStaffPath(std::string_view path)
{
    const std::string prefix = pathPrefix();
    // With prefix "/datasnap/staff/", both "/datasnap/staff/list" and "/datasnap/staff" match.
    // "/datasnap/staffing" does not, since it neither starts with the prefix nor equals it without
    // its slash.
    return path.starts_with(prefix) || path == std::string_view(prefix).substr(0, prefix.size() - 1);
}

HttpResponse StaffHandler::handle(const HttpRequest& request, const Identity& who)
{
    const std::string prefix = pathPrefix();
    // The identity is checked before the path, so a non-staff account gets 403 even on a path that
    // does not exist. The bare "/datasnap/staff", accepted by isStaffPath, gets 404 here for
    // staff.
    if (!who.isStaff())
        return HttpResponse::error(403, "此账号不是教职员账号，不能使用这项功能");
    if (!request.path.starts_with(prefix))
        return HttpResponse::error(404, "没有这个路径");
    const StaffActor actor{who.name, request.peer};
    // Only InputRefused is turned into a reply here. RequestError and any other exception
    // propagate to the caller.
    try {
        return route(request, std::string_view(request.path).substr(prefix.size()), actor);
    } catch (const InputRefused& e) {
        return refusedInput(e);
    }
}

HttpResponse StaffHandler::route(const HttpRequest& request, std::string_view operation,
                                 const StaffActor& actor)
{
    // Operations are matched exactly, so "list/" or "LIST" reach the final 404. The method is
    // checked before any body is parsed, so a wrong method gets 405 even with a malformed body.
    const std::string& method = request.method;
    if (operation == "account") {
        if (method != "GET")
            return wrongMethod("GET");
        return ok({{"account", actor.account}, {"role", "staff"}});
    }
    if (operation == "list") {
        if (method != "POST")
            return wrongMethod("POST");
        return list(request);
    }
    if (operation == "counts") {
        if (method != "GET")
            return wrongMethod("GET");
        return counts();
    }
    if (operation == "correct" || operation == "delete" || operation == "results" ||
        operation == "import-results" || operation == "import-photos") {
        if (method != "POST")
            return wrongMethod("POST");
        if (operation == "correct")
            return correct(request, actor);
        if (operation == "delete")
            return remove(request, actor);
        if (operation == "results")
            return results(request, actor);
        if (operation == "import-results")
            return importResults(request, actor);
        return importPhotos(request, actor);
    }
    if (operation == "export/csv" || operation == "export/xlsx") {
        if (method != "GET")
            return wrongMethod("GET");
        // substr(7) drops "export/", leaving "csv" or "xlsx".
        return exportFile(operation.substr(7), actor);
    }
    if (operation == "access-code") {
        if (method != "POST")
            return wrongMethod("POST");
        return issueAccessCode(request, actor);
    }
    if (operation == "calendar") {
        // GET only reads. PUT and DELETE change the stored calendar and then answer with the
        // calendar as GET would.
        if (method != "GET" && method != "PUT" && method != "DELETE")
            return wrongMethod("GET, PUT, DELETE");
        return calendar(request, actor);
    }
    return HttpResponse::error(404, "没有这个路径");
}

HttpResponse StaffHandler::list(const HttpRequest& request)
{
    // Every member is optional. Absent text filters stay nullopt and absent flags are false, so {}
    // lists every row CandidateQuery returns.
    const json body = object(request, {"zhuanye", "kc", "ceshihege", "noPhoto", "noScore"});
    CandidateQuery::Filter filter;
    filter.zhuanye = optionalText(body, "zhuanye");
    filter.kc = optionalText(body, "kc");
    filter.ceshihege = optionalText(body, "ceshihege");
    filter.noPhoto = flag(body, "noPhoto");
    filter.noScore = flag(body, "noScore");
    json rows = json::array();
    for (const CandidateRow& row : CandidateQuery::list(m_store, filter))
        rows.push_back(ApplyCodec::rowToJson(row));
    // count is always rows.size(); it is sent so a client need not count.
    return ok({{"count", rows.size()}, {"rows", std::move(rows)}});
}

HttpResponse StaffHandler::counts()
{
    const CandidateQuery::Counts counts = CandidateQuery::counts(m_store);
    // Each breakdown becomes [{"value": ..., "count": n}, ...] in the order CandidateQuery::counts
    // gives it.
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

HttpResponse StaffHandler::correct(const HttpRequest& request, const StaffActor& actor)
{
    const json body = object(request, {"id", "values"});
    const std::int64_t id = idOf(body);
    // values must be present but may be {}, which passes an empty list to
    // CandidateEditor::correct.
    if (!body.contains("values"))
        malformed("values", "缺失");
    const CandidateRow row =
        CandidateEditor::correct(m_store, m_provider.rules(), id, values(body["values"], "values"), actor);
    // Runs only if correct returned. A throw from the editor skips the invalidate and becomes the
    // error reply.
    m_provider.invalidate();
    return ok({{"row", ApplyCodec::rowToJson(row)}});
}

HttpResponse StaffHandler::remove(const HttpRequest& request, const StaffActor& actor)
{
    const json body = object(request, {"id", "reason"});
    const std::int64_t id = idOf(body);
    // reason may be left out. It is then passed as an empty string, and the reply echoes the id
    // and the KH that remove returned.
    const std::optional<QString> reason = optionalText(body, "reason");
    const std::string kh =
        CandidateEditor::remove(m_store, id, reason.value_or(QString()).toStdString(), actor);
    m_provider.invalidate();
    return ok({{"deleted", {{"id", id}, {"KH", kh}}}});
}

HttpResponse StaffHandler::results(const HttpRequest& request, const StaffActor& actor)
{
    const json body = object(request, {"id", "ceshih", "kc", "ceshihege"});
    const std::int64_t id = idOf(body);
    // The body minus id is the value map, so only ceshih, kc and ceshihege can reach setResults,
    // each as text or null. {"id": 7} alone passes an empty list.
    json members = body;
    members.erase("id");
    const CandidateRow row = CandidateEditor::setResults(m_store, id, values(members, "请求体"), actor);
    m_provider.invalidate();
    return ok({{"row", ApplyCodec::rowToJson(row)}});
}

HttpResponse StaffHandler::importResults(const HttpRequest& request, const StaffActor& actor)
{
    // Declared first, so it is destroyed last, after the body, the decoded data and the summary.
    const FreedMemory givenBackLast;
    const json body = object(request, {"name", "data", "preview"});
    const QString name = fileNameOf(body, "请求体");
    if (!body.contains("data"))
        malformed("data", "缺失");
    const QByteArray data = base64(body["data"], "data");
    // Without preview the import is applied. The provider is invalidated only in that case, since
    // a preview does not change the store.
    const ImportMode mode = flag(body, "preview") ? ImportMode::Preview : ImportMode::Apply;
    const ResultsImport::Summary summary = ResultsImport::run(m_store, data, name, mode, actor);
    if (mode == ImportMode::Apply)
        m_provider.invalidate();
    json changes = json::array();
    for (const ResultsImport::Change& c : summary.changes) {
        // before and after are triples in the fixed order ceshih, kc, ceshihege, sent as named
        // members with null for an absent value.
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
    // preview echoes the mode, while written comes from the summary. The missing and ignored
    // column names are sent as plain string arrays.
    return ok({{"preview", mode == ImportMode::Preview},
               {"written", summary.written()},
               {"summary", summary.text(name).toStdString()},
               {"encoding", summary.encoding.toStdString()},
               {"sheet", summary.sheet.toStdString()},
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

HttpResponse StaffHandler::importPhotos(const HttpRequest& request, const StaffActor& actor)
{
    // Each file is checked member by member with an indexed path. For example, files[0].size gives
    // a 400 naming "files[0].size". An empty files array reaches PhotoImport::run with no sources.
    const json body = object(request, {"files", "preview", "partial"});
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
    // Here written follows the mode directly. Each photo reports its original and stored
    // dimensions and the bytes kept.
    return ok({{"preview", mode == ImportMode::Preview},
               {"written", mode == ImportMode::Apply},
               {"summary", summary.text().toStdString()},
               {"photos", photos},
               {"shrunk", summary.shrunk},
               {"replaced", summary.replaced},
               {"problemCount", summary.problemCount},
               {"problems", problemsJson(summary.problems)}});
}

HttpResponse StaffHandler::exportFile(std::string_view format, const StaffActor& actor)
{
    // Any format other than "xlsx" is CSV. route only passes "csv" or "xlsx", so the name is
    // talentreg.csv or talentreg.xlsx.
    const CandidateExport::Format f =
        format == "xlsx" ? CandidateExport::Format::Xlsx : CandidateExport::Format::Csv;
    const std::string name = std::string("talentreg.") + std::string(format);
    const CandidateExport::File file =
        CandidateExport::build(m_store, f, QString::fromStdString(name), actor);
    // The file goes out as a download named in Content-Disposition. Its row count travels in the
    // Talentreg-Export-Rows header, since the body is the file itself.
    HttpResponse r(200, file.data.toStdString(), CandidateExport::contentType(f).toStdString());
    r.setHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
    r.setHeader("Cache-Control", "no-store");
    r.setHeader("Talentreg-Export-Rows", std::to_string(file.summary.rows));
    return r;
}

HttpResponse StaffHandler::issueAccessCode(const HttpRequest& request, const StaffActor& actor)
{
    const json body = object(request, {"id"});
    const CandidateEditor::IssuedCode issued = CandidateEditor::issueAccessCode(m_store, idOf(body), actor);
    // The code is sent in the grouped form from AccessCode::grouped, with the issue time and the
    // row as it now stands.
    return ok({{"code", AccessCode::grouped(issued.code)},
               {"issuedAt", issued.issuedAt},
               {"row", ApplyCodec::rowToJson(issued.row)}});
}

HttpResponse StaffHandler::calendar(const HttpRequest& request, const StaffActor& actor)
{
    if (request.method == "PUT") {
        const json body = object(request, {ServerCalendar::RegistrationDeadline, ServerCalendar::PrintStart,
                                           ServerCalendar::PrintEnd, ServerCalendar::ScoreStart});
        // All four times are required on PUT. Each is parsed as local time, and an unparsable one
        // is a 422 naming that member.
        const auto time = [&body](const char* name) {
            const std::optional<QString> text = optionalText(body, name);
            if (!text)
                malformed(name, "缺失");
            const QDateTime t = ServerCalendar::parseTime(*text);
            if (!t.isValid())
                throw RequestError(422, QStringLiteral("%1 应为本地时间，例如 2018-06-18T00:00:00")
                                            .arg(QString::fromLatin1(name)));
            return t;
        };
        ServerCalendar c;
        // The times are read in this fixed order, so a body missing several reports the first of
        // these. Nothing is stored unless all four parse.
        c.registrationDeadline = time(ServerCalendar::RegistrationDeadline);
        c.printStart = time(ServerCalendar::PrintStart);
        c.printEnd = time(ServerCalendar::PrintEnd);
        c.scoreStart = time(ServerCalendar::ScoreStart);
        CalendarSettings::store(m_store, c, actor);
        m_provider.invalidate();
    } else if (request.method == "DELETE") {
        CalendarSettings::clear(m_store, actor);
        m_provider.invalidate();
    }
    // Every method answers from the provider's calendar. After a PUT or DELETE, this is read after
    // the invalidate.
    return ok(calendarJson(m_provider.calendar()));
}
