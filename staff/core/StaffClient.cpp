/*
 * Speaks the staff routes over one HttpTransport. send() maps a method, a path and a JSON body
 * onto the transport. call() adds the refusal check and the JSON parse, and most public methods
 * build a body, go through call() and hand the answer to a type's fromJson. signIn(), list(),
 * exportTable() and photo() check their replies themselves: list() takes a binary row set, and
 * photo() keeps bytes in a size-bounded cache alongside who set each photo. Imports, exports and
 * batch changes hold a LongWork guard so the transport waits longer while they run.
 */
#include "staff/core/StaffClient.h"

#include "base/core/Exception.h"
#include "base/wire/RowSet.h"
#include "base/wire/StaffRoutes.h"
#include "base/wire/WireProtocol.h"
#include "staff/core/StaffRefusal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace {
// Imports and exports are the server's longest work: many photos to decode and shrink.
constexpr std::chrono::seconds LongWorkTimeout{300};
// Photos kept for the session, by their encoded size.
constexpr int PhotoCacheBytes = 64 << 20;

// Joins the context, server class, provider and photo operation with slashes. The key is
// percent-encoded so that a slash or space in it stays inside one path segment.
std::string photoPath(const QString& key)
{
    return "/" + std::string(wire::DefaultContext) + std::string(wire::ServerClassName) + "/" +
           std::string(wire::ProviderName) + "/" + std::string(wire::OpPhoto) + "/" +
           QUrl::toPercentEncoding(key).toStdString();
}

// Built and returned for the callers to throw.
ConnectionError malformedAnswer()
{
    return ConnectionError(QStringLiteral("应用服务器的应答格式错误。"));
}

// Throws malformedAnswer() when the body is not JSON or its top level is not an object, e.g. an
// array or plain text.
QJsonObject parseObject(const std::string& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw malformedAnswer();
    return document.object();
}

// The server's reason, with the problems of an import when it lists them. Only the sign-in's 403
// means the account cannot use the console at all; elsewhere it is a refusal like any other.
[[noreturn]] void refuse(const HttpReply& reply, bool signingIn = false)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body), &error);
    // A body that is not a JSON object yields an empty object here, so the reason falls back to
    // the status text and the problem list is empty.
    const QJsonObject o = document.object();
    QString reason = o.value(QLatin1String("error")).toString();
    if (reason.isEmpty())
        reason = QStringLiteral("应用服务器拒绝了请求（HTTP %1）").arg(reply.status);
    if (reply.status == 403 && signingIn)
        throw ConnectionError(QStringLiteral("这个账号不能登录管理端：%1").arg(reason));
    // Any refusal other than the sign-in's 403 becomes a StaffRefusal with the status, the reason,
    // the import problems and their count.
    throw StaffRefusal(reply.status, reason,
                       ImportProblem::listFromJson(o.value(QLatin1String("problems")).toArray()),
                       o.value(QLatin1String("problemCount")).toInt());
}

// Raised while the transport waits longer than it would for an ordinary request.
class LongWork
{
public:
    // Sets the read timeout to LongWorkTimeout, 300 seconds, for as long as the guard lives. The
    // destructor puts back DefaultReadTimeout, also when the guarded call throws.
    explicit LongWork(HttpTransport& transport) : m_transport(transport)
    {
        m_transport.setReadTimeout(LongWorkTimeout);
    }
    ~LongWork() { m_transport.setReadTimeout(HttpTransport::DefaultReadTimeout); }
    LongWork(const LongWork&) = delete;
    LongWork& operator=(const LongWork&) = delete;

private:
    HttpTransport& m_transport;
};

// A present value becomes a JSON string, an absent one JSON null.
QJsonValue optionalText(const std::optional<QString>& value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}
} // namespace

// m_photos gets PhotoCacheBytes, 64 << 20 = 67,108,864, as its maximum cost. photo() charges each
// entry its byte size, so the cache holds about 64 MiB of encoded photos.
StaffClient::StaffClient(const HttpTransport::Endpoint& endpoint)
    : m_transport(std::make_unique<HttpTransport>(endpoint)), m_photos(PhotoCacheBytes)
{
}

StaffClient::~StaffClient() = default;

// The body is serialised for every method, but only POST and PUT send it; GET and DELETE go out
// without one.
HttpReply StaffClient::send(Method method, const std::string& path, const QJsonObject& body)
{
    const std::string json = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    const std::string type = "application/json";
    switch (method) {
    case Method::Get:
        return m_transport->get(path);
    case Method::Post:
        return m_transport->post(path, json, type);
    case Method::Put:
        return m_transport->put(path, json, type);
    case Method::Delete:
        return m_transport->remove(path);
    }
    // Reached only for a Method value outside the four cases, which is treated like an unreadable
    // answer.
    throw malformedAnswer();
}

// Any status but 200 goes to refuse(), which never returns. Only a 200 answer is parsed, and it
// must be a JSON object.
QJsonObject StaffClient::call(Method method, std::string_view operation, const QJsonObject& body)
{
    const HttpReply reply = send(method, wire::staff::path(operation), body);
    if (reply.status != 200)
        refuse(reply);
    return parseObject(reply.body);
}

// Uses send() rather than call() so that refuse() knows this is the sign-in and turns its 403 into
// a ConnectionError.
QString StaffClient::signIn()
{
    const HttpReply reply = send(Method::Get, wire::staff::path(wire::staff::Account), {});
    if (reply.status != 200)
        refuse(reply, true);
    const QJsonObject answer = parseObject(reply.body);
    const QString role = answer.value(QLatin1String("role")).toString();
    // A 200 answer is still refused unless the role is staff or admin. m_admin changes only after
    // the role has passed, so a failed sign-in leaves it as it was.
    if (role != QLatin1String("staff") && role != QLatin1String("admin"))
        throw ConnectionError(QStringLiteral("这个账号不是教职员账号，不能登录管理端。"));
    m_admin = role == QLatin1String("admin");
    return answer.value(QLatin1String("account")).toString();
}

QList<Candidate> StaffClient::list(const CandidateFilter& filter)
{
    // Only the filter members that are set go into the body; noPhoto and noScore are sent only
    // when true.
    QJsonObject body;
    if (filter.zhuanye)
        body.insert(QLatin1String("zhuanye"), *filter.zhuanye);
    if (filter.kc)
        body.insert(QLatin1String("kc"), *filter.kc);
    if (filter.ceshihege)
        body.insert(QLatin1String("ceshihege"), *filter.ceshihege);
    if (filter.noPhoto)
        body.insert(QLatin1String("noPhoto"), true);
    if (filter.noScore)
        body.insert(QLatin1String("noScore"), true);
    // The row set, as the candidate computers fetch the table: compact, and read without a parse.
    wire::Bytes content;
    // The Accept header asks for the row set instead of JSON, and the transport writes the reply
    // body into content, not reply.body.
    HttpReply reply =
        m_transport->post(wire::staff::path(wire::staff::List),
                          QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                          "application/json", {{"Accept", std::string(wire::RowSetContentType)}}, content);
    if (reply.status != 200) {
        // A refusal's body arrives in content too, so it is copied into reply.body for refuse() to
        // find the server's reason.
        reply.body.assign(content.data(), content.size());
        refuse(reply);
    }
    // The content type must begin with the row set type: parameters after it pass, but a JSON
    // reply does not.
    if (reply.contentType.find(wire::RowSetContentType) != 0)
        throw malformedAnswer();
    try {
        return Candidate::listFromRowSet(wire::RowSet::decode(std::move(content)));
    } catch (const wire::RowSetFormatError&) {
        throw malformedAnswer();
    }
}

CandidateCounts StaffClient::counts()
{
    return CandidateCounts::fromJson(call(Method::Get, wire::staff::Counts));
}

Candidate StaffClient::correct(qint64 id, const QList<QPair<CandidateField, QString>>& values)
{
    // Each field goes in under its wire name; a field listed twice keeps its last value, since
    // QJsonObject::insert replaces it.
    QJsonObject members;
    for (const auto& [field, value] : values)
        members.insert(Candidate::fieldName(field), value);
    const QJsonObject answer = call(Method::Post, wire::staff::Correct,
                                    {{QStringLiteral("id"), id}, {QStringLiteral("values"), members}});
    return Candidate::fromJson(answer.value(QLatin1String("row")).toObject());
}

QString StaffClient::remove(qint64 id, const QString& reason)
{
    const QJsonObject answer = call(Method::Post, wire::staff::Delete,
                                    {{QStringLiteral("id"), id}, {QStringLiteral("reason"), reason}});
    // An answer without the deleted exam number gives an empty string rather than an error.
    return answer.value(QLatin1String("deleted")).toObject().value(QLatin1String("KH")).toString();
}

StaffClient::IssuedCode StaffClient::issueAccessCode(qint64 id)
{
    const QJsonObject answer = call(Method::Post, wire::staff::AccessCode, {{QStringLiteral("id"), id}});
    IssuedCode issued;
    issued.code = answer.value(QLatin1String("code")).toString();
    issued.issuedAt = QDateTime::fromString(answer.value(QLatin1String("issuedAt")).toString(), Qt::ISODate);
    issued.candidate = Candidate::fromJson(answer.value(QLatin1String("row")).toObject());
    // The code is checked only by its length, 11 characters as in ABCDE-FGHJK. An issuedAt that is
    // not ISO 8601 leaves an invalid QDateTime without an error.
    if (issued.code.size() != 11)
        throw ConnectionError(QStringLiteral("应用服务器的应答格式错误：没有查询码。"));
    return issued;
}

Candidate StaffClient::setResults(qint64 id, const std::optional<QString>& ceshih,
                                  const std::optional<QString>& kc, const std::optional<QString>& ceshihege,
                                  const std::optional<QString>& zkcj)
{
    // The id is always sent; a result left out is left out of the body too, so the server keeps
    // it.
    QJsonObject body{{QStringLiteral("id"), id}};
    if (ceshih)
        body.insert(QLatin1String("ceshih"), optionalText(ceshih));
    if (kc)
        body.insert(QLatin1String("kc"), optionalText(kc));
    if (ceshihege)
        body.insert(QLatin1String("ceshihege"), optionalText(ceshihege));
    if (zkcj)
        body.insert(QLatin1String("zkcj"), optionalText(zkcj));
    const QJsonObject answer = call(Method::Post, wire::staff::Results, body);
    return Candidate::fromJson(answer.value(QLatin1String("row")).toObject());
}

QString StaffClient::revision()
{
    const QJsonValue revision = call(Method::Get, wire::staff::Revision).value(QLatin1String("revision"));
    // The token must be a JSON string; a number or a missing member counts as a malformed answer.
    if (!revision.isString())
        throw malformedAnswer();
    return revision.toString();
}

AuditLog StaffClient::audit(const AuditFilter& filter)
{
    // limit is always sent. The text filters go only when non-empty and the dates only when valid,
    // as ISO 8601 text, so an unset filter widens the query instead of sending an empty value.
    QJsonObject body{{QStringLiteral("limit"), filter.limit}};
    const auto put = [&body](const char* name, const QString& value) {
        if (!value.isEmpty())
            body.insert(QLatin1String(name), value);
    };
    put("KH", filter.kh);
    put("account", filter.account);
    put("action", filter.action);
    if (filter.from.isValid())
        put("from", filter.from.toString(Qt::ISODate));
    if (filter.until.isValid())
        put("until", filter.until.toString(Qt::ISODate));
    return AuditLog::fromJson(call(Method::Post, wire::staff::Audit, body));
}

BatchSummary StaffClient::batch(const QList<qint64>& ids, const std::optional<QString>& kc,
                                const std::optional<QString>& ceshihege, bool clearScore, bool preview)
{
    // The guard covers the whole request. The ids go as an array in the given order, duplicates
    // included; clearScore and preview go only when true.
    const LongWork wait(*m_transport);
    QJsonArray list;
    for (const qint64 id : ids)
        list.append(id);
    QJsonObject body{{QStringLiteral("ids"), list}};
    if (kc)
        body.insert(QLatin1String("kc"), optionalText(kc));
    if (ceshihege)
        body.insert(QLatin1String("ceshihege"), optionalText(ceshihege));
    if (clearScore)
        body.insert(QLatin1String("clearScore"), true);
    if (preview)
        body.insert(QLatin1String("preview"), true);
    return BatchSummary::fromJson(call(Method::Post, wire::staff::Batch, body));
}

QList<StaffAccount> StaffClient::accounts()
{
    // Every account route's answer is read as the account list, so a reply without an accounts
    // array raises ConnectionError.
    return StaffAccount::listFromJson(call(Method::Get, wire::staff::Accounts));
}

QList<StaffAccount> StaffClient::addAccount(const QString& name, const QString& password, bool admin)
{
    return StaffAccount::listFromJson(call(Method::Post, wire::staff::AccountAdd,
                                           {{QStringLiteral("name"), name},
                                            {QStringLiteral("password"), password},
                                            {QStringLiteral("admin"), admin}}));
}

QList<StaffAccount> StaffClient::setAccountDisabled(const QString& name, bool disabled)
{
    return StaffAccount::listFromJson(
        call(Method::Post, wire::staff::AccountDisable,
             {{QStringLiteral("name"), name}, {QStringLiteral("disabled"), disabled}}));
}

QList<StaffAccount> StaffClient::resetPassword(const QString& name, const QString& password)
{
    return StaffAccount::listFromJson(
        call(Method::Post, wire::staff::AccountPassword,
             {{QStringLiteral("name"), name}, {QStringLiteral("password"), password}}));
}

ResultsImportSummary StaffClient::importResults(const QString& fileName, const QByteArray& data, bool preview)
{
    const LongWork wait(*m_transport);
    // The file travels as Base64 text inside the JSON, about four thirds of its size: 300,000
    // bytes become 400,000 characters.
    QJsonObject body{{QStringLiteral("name"), fileName},
                     {QStringLiteral("data"), QString::fromLatin1(data.toBase64())}};
    if (preview)
        body.insert(QLatin1String("preview"), true);
    return ResultsImportSummary::fromJson(call(Method::Post, wire::staff::ImportResults, body));
}

PhotosImportSummary StaffClient::importPhotos(const QList<PhotoUpload>& files, bool preview, PhotoScope scope)
{
    const LongWork wait(*m_transport);
    QJsonArray list;
    for (const PhotoUpload& file : files)
        list.append(QJsonObject{{QStringLiteral("name"), file.name},
                                {QStringLiteral("data"), QString::fromLatin1(file.data.toBase64())}});
    // All files go in one request. GoodOnes is sent as partial=true, while AllOrNothing sends
    // nothing and leaves the server's default.
    QJsonObject body{{QStringLiteral("files"), list}};
    if (preview)
        body.insert(QLatin1String("preview"), true);
    if (scope == PhotoScope::GoodOnes)
        body.insert(QLatin1String("partial"), true);
    return PhotosImportSummary::fromJson(call(Method::Post, wire::staff::ImportPhotos, body));
}

StaffClient::ExportedFile StaffClient::exportTable(ExportFormat format)
{
    const LongWork wait(*m_transport);
    // Read through send() because the answer is the file itself, not JSON.
    const HttpReply reply = send(
        Method::Get,
        wire::staff::path(format == ExportFormat::Xlsx ? wire::staff::ExportXlsx : wire::staff::ExportCsv),
        {});
    if (reply.status != 200)
        refuse(reply);
    bool counted = false;
    const int rows = QString::fromStdString(reply.header("Talentreg-Export-Rows")).toInt(&counted);
    // The row count header must parse as an integer and the body must not be empty; either failing
    // is a malformed answer.
    if (!counted || reply.body.empty())
        throw malformedAnswer();
    return {QByteArray::fromStdString(reply.body), rows};
}

CalendarDates StaffClient::calendar()
{
    return CalendarDates::fromJson(call(Method::Get, wire::staff::Calendar));
}

CalendarDates StaffClient::storeCalendar(const CalendarDates& dates)
{
    // PUT stores the dates and DELETE clears them; both answers are read as the calendar then in
    // force.
    return CalendarDates::fromJson(call(Method::Put, wire::staff::Calendar, dates.toJson()));
}

CalendarDates StaffClient::clearCalendar()
{
    return CalendarDates::fromJson(call(Method::Delete, wire::staff::Calendar));
}

QByteArray StaffClient::photo(const QString& key)
{
    // An empty key never reaches the server.
    if (key.isEmpty())
        return {};
    // A cache hit returns without a request and leaves the photoSetBy entry as it was.
    if (const QByteArray* cached = m_photos.object(key))
        return *cached;
    const HttpReply reply = m_transport->get(photoPath(key));
    // A 404 gives an empty result that is not cached, so the next call asks again.
    if (reply.status == 404)
        return {};
    if (reply.status != 200)
        refuse(reply);
    auto* bytes = new QByteArray(QByteArray::fromStdString(reply.body));
    // Stored percent-decoded under the same key, for photoSetBy().
    m_photoSetBy.insert(
        key, QUrl::fromPercentEncoding(QByteArray::fromStdString(reply.header("Talentreg-Photo-Set-By"))));
    // The copy is taken before insert() because the cache owns bytes from then on and may delete
    // it when it evicts. The cost is clamped so that it fits an int and never exceeds the maximum.
    const QByteArray copy = *bytes;
    m_photos.insert(key, bytes, int(qMin<qsizetype>(bytes->size(), PhotoCacheBytes)));
    return copy;
}
