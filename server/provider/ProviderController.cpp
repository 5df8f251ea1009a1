/*
 * Serves the three provider operations (the row set, the apply of a change log and a photo) as
 * routes under pathPrefix(), each open to any account. routes() declares each route's method,
 * path, body limit and action. The router then calls serve() with the matched route, and serve()
 * dispatches on the stored action to rows(), apply() or photo(). All three read from or write
 * through the one CandidateProvider passed in, and each 200 answer they build carries
 * Cache-Control: no-store.
 */
#include "server/provider/ProviderController.h"

#include "base/wire/WireProtocol.h"
#include "server/http/AcceptEncoding.h"
#include "server/provider/ApplyCodec.h"
#include "server/provider/CandidateProvider.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QUrl>

#include <cstdio>
#include <optional>

namespace {
// Lets callers pass a QStringLiteral with .arg() arguments straight through; the message goes out
// as UTF-8 via toStdString.
HttpResponse refusal(int status, const QString& message)
{
    return HttpResponse::error(status, message.toStdString());
}

// The key a client gives an apply, as a token or a quoted string (RFC 8941), without the quotes.
std::optional<std::string> idempotencyKey(std::string_view text)
{
    // Surrounding spaces and tabs go first, then one pair of enclosing quotes, so ` "abcd-1234" `
    // yields abcd-1234. An absent header reads as empty text and gives nullopt, so callers tell
    // absence apart with hasHeader.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // Quotes are stripped only as a pair; a lone leading quote stays and then fails the character
    // test.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    // The length is measured after the quotes are removed, so "\"short\"" (5 characters inside) is
    // refused.
    if (text.size() < 8 || text.size() > 128)
        return std::nullopt;
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        c == '-' || c == '_' || c == '.' || c == ':';
        if (!ok)
            return std::nullopt;
    }
    return std::string(text);
}

// A key of 1 to 64 letters, digits, '-' or '_'. Any '.' or '/' fails here, before the provider
// sees the key.
bool validPhotoKey(std::string_view key)
{
    if (key.empty() || key.size() > 64)
        return false;
    for (char c : key) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}
} // namespace

ProviderController::ProviderController(CandidateProvider& provider, std::size_t maxBodyBytes)
    : m_provider(provider), m_maxBodyBytes(maxBodyBytes)
{
}

// Ends in '/', so an operation name is appended directly to form a route path.
std::string ProviderController::pathPrefix()
{
    return "/" + std::string(wire::DefaultContext) + std::string(wire::ServerClassName) + "/" +
           std::string(wire::ProviderName) + "/";
}

RouteScope ProviderController::scope() const
{
    const std::string prefix = pathPrefix();
    // The scope is the prefix without its trailing slash.
    return {prefix.substr(0, prefix.size() - 1), Access::Account};
}

std::vector<Route> ProviderController::routes() const
{
    // Every route shares Account access and the same body limit; only method, path and action
    // differ.
    const auto route = [this](const char* method, std::string_view operation, Action action) {
        Route r;
        r.method = method;
        r.path = pathPrefix() + std::string(operation);
        r.access = Access::Account;
        r.maxBodyBytes = m_maxBodyBytes;
        r.action = action;
        return r;
    };
    Route apply = route("POST", wire::OpApply, Apply);
    apply.body = BodyType::Json; // read by the change log's codec
    // The trailing slash makes the path a prefix; with the parameter flag the remainder arrives as
    // call.parameter.
    Route photo = route("GET", std::string(wire::OpPhoto) + "/", Photo);
    photo.parameter = true; // the photo's key
    return {route("GET", wire::OpRows, Rows), apply, photo};
}

HttpResponse ProviderController::serve(const RouteCall& call)
{
    // Route stores the action as a plain value; it is cast back to the enum here.
    switch (Action(call.route.action)) {
    case Rows:
        return rows(call.request);
    case Apply:
        return apply(call.request, call.caller);
    case Photo:
        return photo(call.parameter, call.caller);
    }
    // Reached only when the stored action matches none of the enum's three cases.
    return refusal(404, QStringLiteral("没有这个路径"));
}

HttpResponse ProviderController::rows(const HttpRequest& request)
{
    // Only a client that asks gets zstd; every other gets the row set as it is.
    const bool zstd = AcceptEncoding::allows(request, wire::ZstdCoding);
    const CandidateProvider::EncodedRows encoded =
        m_provider.rows(zstd ? CandidateProvider::Coding::Zstd : CandidateProvider::Coding::Plain);
    HttpResponse r;
    r.setSharedBody(encoded.body, wire::RowSetContentType);
    // snprintf truncates to the 96-byte buffer rather than overrunning it if the durations format
    // long.
    char timing[96];
    if (zstd) {
        r.setHeader("Content-Encoding", wire::ZstdCoding);
        std::snprintf(timing, sizeof timing, "encode;dur=%.3f, compress;dur=%.3f", encoded.encodeMs,
                      encoded.compressMs);
    } else {
        std::snprintf(timing, sizeof timing, "encode;dur=%.3f", encoded.encodeMs);
    }
    r.setHeader("Server-Timing", timing);
    // The body differs by Accept-Encoding, so shared caches must key on it.
    r.setHeader("Vary", "Accept-Encoding");
    r.setHeader("Cache-Control", "no-store");
    // The candidate computers take their dates from here; without it they keep their own.
    if (encoded.calendar.stored)
        r.setHeader(wire::CalendarHeader, encoded.calendar.headerValue());
    return r;
}

HttpResponse ProviderController::apply(const HttpRequest& request, const Caller& who)
{
    // More than one key is refused outright, before any of them is parsed.
    if (request.headerCount(wire::IdempotencyKeyHeader) > 1)
        return refusal(400, QStringLiteral("Idempotency-Key 出现了多次"));
    const std::optional<std::string> key = idempotencyKey(request.header(wire::IdempotencyKeyHeader));
    // Absent header: key is nullopt and the apply runs without a key. Present but unparseable:
    // 400.
    if (request.hasHeader(wire::IdempotencyKeyHeader) && !key)
        return refusal(400, QStringLiteral("Idempotency-Key 无效：需要 8 到 128 个字母、数字或 -_.:"));

    const ChangeLog log = ApplyCodec::parseChangeLog(request.body);
    const int maxChanges = m_provider.rules().maxChangesPerApply;
    // A limit of 0 or below means no limit. With the default 100, a log of 101 changes gets 413.
    if (maxChanges > 0 && log.changes.size() > std::size_t(maxChanges))
        return refusal(413, QStringLiteral("一次最多提交 %1 项变更").arg(maxChanges));

    HttpResponse r;
    if (key) {
        // The hex SHA-256 of the exact body bytes goes to applyOnce with the key, peer and account
        // name.
        const QByteArray digest =
            QCryptographicHash::hash(QByteArray::fromStdString(request.body), QCryptographicHash::Sha256)
                .toHex();
        CandidateProvider::Answer answer =
            m_provider.applyOnce(log, request.peer, who.name, *key, digest.toStdString());
        // applyOnce hands back JSON ready to send; the replay header marks an answer given again
        // for a repeated key.
        r = HttpResponse(200, std::move(answer.body), wire::JsonContentType);
        if (answer.replayed)
            r.setHeader(wire::IdempotentReplayHeader, "true");
    } else {
        // Without a key the result of apply is encoded to JSON here rather than by the provider.
        r = HttpResponse(200, ApplyCodec::encodeResult(m_provider.apply(log, request.peer, who.name)),
                         wire::JsonContentType);
    }
    r.setHeader("Cache-Control", "no-store");
    return r;
}

HttpResponse ProviderController::photo(std::string_view key, const Caller& caller)
{
    // A malformed key gets the same 404 as an unknown one, so the two look alike to the client.
    if (!validPhotoKey(key))
        return refusal(404, QStringLiteral("没有这张照片"));
    std::optional<Picture> picture = m_provider.photo(key);
    if (!picture)
        return refusal(404, QStringLiteral("没有这张照片"));
    HttpResponse r(200, std::move(picture->bytes), picture->mimeType);
    r.setHeader("Cache-Control", "no-store");
    // Who set it, for the staff alone: "web" (the candidate) or the staff account, percent-encoded
    // (an account's name is any UTF-8).
    if (caller.mayCall(Access::Staff) && !picture->setBy.empty())
        r.setHeader("Talentreg-Photo-Set-By",
                    QUrl::toPercentEncoding(QString::fromStdString(picture->setBy)).toStdString());
    return r;
}
