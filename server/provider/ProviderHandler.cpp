/*
 * Answers every request of the provider's HTTP face in two passes. screen() sees only the head,
 * before the body is read: it refuses a throttled client, any Transfer-Encoding, a duplicate or
 * malformed Content-Length, a length above bodyLimit(), and a length above the candidate limit
 * from anyone but a staff account. handle() then checks the body actually read and authenticates
 * the Basic account, reporting each failure or success to the LoginThrottle. It sends staff paths
 * to the StaffHandler and everything else to route(), which dispatches to rows(), apply() or
 * photo() over the shared CandidateProvider. With no staff handler set, staff paths get 404; with
 * no throttle set, no address is counted or blocked.
 */
#include "server/provider/ProviderHandler.h"

#include "base/wire/WireProtocol.h"
#include "server/http/AcceptEncoding.h"
#include "server/http/RequestError.h"
#include "server/provider/ApplyCodec.h"
#include "server/provider/CandidateProvider.h"
#include "server/security/LoginThrottle.h"
#include "server/staff/StaffHandler.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

namespace {
// The Basic challenge tells clients to prompt for an account and retry.
HttpResponse unauthorised()
{
    HttpResponse r = HttpResponse::error(401, "用户名或密码错误");
    r.setHeader("WWW-Authenticate", "Basic realm=\"talentreg\", charset=\"UTF-8\"");
    return r;
}

HttpResponse throttled(qint64 waitMs)
{
    // Rounds up to whole seconds, so any positive wait gives at least 1. For example, 1 ms gives
    // 1, 1000 ms gives 1 and 1001 ms gives 2.
    const qint64 seconds = (waitMs + 999) / 1000;
    HttpResponse r = HttpResponse::error(
        429, QStringLiteral("用户名或密码错误的次数过多，请在 %1 秒后再试").arg(seconds).toStdString());
    r.setHeader("Retry-After", std::to_string(seconds));
    return r;
}

HttpResponse forbidden()
{
    return HttpResponse::error(403, "此账号不是教职员账号，不能使用这项功能");
}

HttpResponse wrongMethod(const char* allowed)
{
    HttpResponse r = HttpResponse::error(405, "此路径不支持该请求方法");
    r.setHeader("Allow", allowed);
    return r;
}

HttpResponse refusal(int status, const QString& message)
{
    return HttpResponse::error(status, message.toStdString());
}

// ASCII case-insensitive prefix test. The cast to unsigned char keeps tolower defined for bytes
// above 127.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// The key a client gives an apply, as a token or a quoted string (RFC 8941), without the quotes.
std::optional<std::string> idempotencyKey(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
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

// The user name a request offered, or nullopt when it carried no readable Basic account.
std::optional<QString> offeredUser(const HttpRequest& request)
{
    // Parses like identify() but keeps only the name. It wants exactly one Authorization header
    // with a Basic scheme in any case.
    const std::string value = request.header("Authorization");
    if (request.headerCount("Authorization") != 1 || !startsWithNoCase(value, "Basic "))
        return std::nullopt;
    // substr(6) skips the six characters of "Basic ". Malformed base64 gives an empty optional
    // rather than partial bytes.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(value.substr(6)).trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || !(*decoded).contains(':'))
        return std::nullopt;
    const QByteArray& pair = *decoded;
    // The name is everything before the first colon; the password part is never read.
    return QString::fromUtf8(pair.left(pair.indexOf(':')));
}

// What the client sent, made safe for one log line: no control characters, bounded length.
QString printable(const QString& text)
{
    constexpr qsizetype MaxChars = 64;
    QString out;
    // Keeps at most the first 64 QChars, turns each non-printable one into '?', and marks a cut
    // with an ellipsis.
    for (const QChar c : text.left(MaxChars))
        out += c.isPrint() ? c : QChar(u'?');
    if (text.size() > MaxChars)
        out += QStringLiteral("…");
    return out;
}

// One line per refused account for the administrator: where from and which name, never the
// password (the name alone is safe to show: it is the account's, not a secret).
void logRefusal(const std::string& address, const HttpRequest& request)
{
    const std::optional<QString> user = offeredUser(request);
    const QString from = QString::fromStdString(address);
    const QString line = user ? QStringLiteral("talentreg-server：拒绝了来自 %1 的账号“%2”：用户名或密码错误")
                                    .arg(from, printable(*user))
                              : QStringLiteral("talentreg-server：拒绝了来自 %1 的请求：没有账号").arg(from);
    // Converted to the local 8-bit encoding for the console, and flushed so the line appears at
    // once.
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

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

ProviderHandler::ProviderHandler(CandidateProvider& provider, Authenticator& accounts,
                                 std::size_t maxBodyBytes)
    : m_provider(provider), m_accounts(accounts), m_maxBodyBytes(maxBodyBytes)
{
}

// A null staff handler is allowed; staff paths then answer 404 once authenticated.
void ProviderHandler::setStaffHandler(StaffHandler* staff, std::size_t maxBodyBytes)
{
    m_staff = staff;
    m_maxStaffBodyBytes = maxBodyBytes;
}

std::size_t ProviderHandler::bodyLimit(const HttpRequest& request) const
{
    // The larger staff limit applies only with a staff handler set and on a staff path. With
    // limits of 1 MiB and 8 MiB, a staff path may send 8 MiB and any other path 1 MiB.
    return m_staff && StaffHandler::isStaffPath(request.path) ? std::max(m_maxBodyBytes, m_maxStaffBodyBytes)
                                                              : m_maxBodyBytes;
}

void ProviderHandler::setThrottle(LoginThrottle* throttle, bool keyOnForwardedFor)
{
    m_throttle = throttle;
    m_keyOnForwardedFor = keyOnForwardedFor;
}

std::string ProviderHandler::clientAddress(const HttpRequest& request) const
{
    // X-Forwarded-For is consulted only when enabled and the peer is loopback; otherwise the peer
    // address itself is the key.
    if (!m_keyOnForwardedFor || !QHostAddress(QString::fromStdString(request.peer)).isLoopback())
        return request.peer;
    // The proxy appends the address it saw; anything before it came from the client.
    std::string forwarded;
    // The last X-Forwarded-For header wins, and within it the last comma-separated entry: "a, b"
    // gives "b".
    for (auto [it, end] = request.headers.equal_range("X-Forwarded-For"); it != end; ++it)
        forwarded = it->second;
    const std::size_t comma = forwarded.rfind(',');
    const std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
    const QString address = QString::fromStdString(last).trimmed();
    // An empty or unparseable entry falls back to the peer, so a request always has some key.
    return QHostAddress(address).isNull() ? request.peer : address.toStdString();
}

std::string ProviderHandler::pathPrefix()
{
    return "/" + std::string(wire::DefaultContext) + std::string(wire::ServerClassName) + "/" +
           std::string(wire::ProviderName) + "/";
}

std::optional<HttpResponse> ProviderHandler::screen(const HttpRequest& head)
{
    if (m_throttle) {
        // Checked first, so a blocked client's account is never looked at. A nonzero wait means
        // blocked.
        if (const qint64 waitMs = m_throttle->blockedForMs(clientAddress(head)))
            return throttled(waitMs);
    }
    // A chunked body has no length to check before it is read, so none is accepted.
    if (head.hasHeader("Transfer-Encoding"))
        return refusal(411, QStringLiteral("不接受 Transfer-Encoding，请求体必须带 Content-Length"));
    if (head.headerCount("Content-Length") > 1)
        return refusal(400, QStringLiteral("Content-Length 出现了多次"));
    if (head.hasHeader("Content-Length")) {
        const std::string text = head.header("Content-Length");
        // Digits only, at most 18 of them, so std::stoull cannot overflow; an empty value is
        // refused too.
        if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
            return refusal(400, QStringLiteral("Content-Length 无效"));
        const auto length = std::stoull(text);
        // bodyLimit() is the outer bound for anyone; the staff-only band between the two limits is
        // handled below.
        if (length > bodyLimit(head))
            return refusal(413, QStringLiteral("请求体超过 %1 字节的上限").arg(bodyLimit(head)));
        // Only a staff account may make the server read more than a candidate computer may send.
        if (length > m_maxBodyBytes) {
            // The account is checked from the head alone, and a failure is logged and counted just
            // as in handle().
            const std::optional<Identity> who = identify(head);
            if (!who) {
                logRefusal(clientAddress(head), head);
                if (m_throttle)
                    m_throttle->recordFailure(clientAddress(head));
                return unauthorised();
            }
            if (!who->isStaff())
                return forbidden();
        }
    }
    // A head without Content-Length passes; handle() then measures the body that was actually
    // read.
    return std::nullopt;
}

HttpResponse ProviderHandler::handle(const HttpRequest& request)
{
    // A RequestError keeps its own status and message; any other exception is logged with method
    // and path and becomes 500.
    try {
        if (auto refused = screen(request))
            return *refused;
        // Needed for bodies that arrived without a Content-Length, which screen() could not
        // measure.
        if (request.body.size() > bodyLimit(request))
            return refusal(413, QStringLiteral("请求体超过 %1 字节的上限").arg(bodyLimit(request)));
        // An oversized staff body was already authenticated in screen(), so authenticate runs a
        // second time for such a request.
        const std::optional<Identity> who = identify(request);
        if (!who) {
            logRefusal(clientAddress(request), request);
            if (m_throttle)
                m_throttle->recordFailure(clientAddress(request));
            return unauthorised();
        }
        if (m_throttle)
            m_throttle->recordSuccess(clientAddress(request));
        // A non-staff account gets 403 on a staff path even when no staff handler is set; only
        // staff accounts can see the 404.
        if (StaffHandler::isStaffPath(request.path)) {
            if (!who->isStaff())
                return forbidden();
            if (!m_staff)
                return refusal(404, QStringLiteral("没有这个路径"));
            return m_staff->handle(request, *who);
        }
        return route(request, *who);
    } catch (const RequestError& e) {
        return refusal(e.status(), e.message());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talentreg-server: %s %s: %s\n", request.method.c_str(), request.path.c_str(),
                     e.what());
        return refusal(500, QStringLiteral("服务器内部错误，请稍后再试"));
    }
}

// Requires one Authorization header with a case-insensitive "Basic " scheme and strict base64. The
// split is at the first colon, so a password may contain colons but a name may not.
std::optional<Identity> ProviderHandler::identify(const HttpRequest& request)
{
    if (request.headerCount("Authorization") != 1)
        return std::nullopt;
    const std::string value = request.header("Authorization");
    constexpr std::string_view scheme = "Basic ";
    if (!startsWithNoCase(value, scheme))
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(value.substr(scheme.size())).trimmed(),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray& pair = *decoded;
    const qsizetype colon = pair.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    // The views point into the decoded buffer and are valid only for the duration of this call.
    return m_accounts.authenticate(
        std::string_view(pair.constData(), std::size_t(colon)),
        std::string_view(pair.constData() + colon + 1, std::size_t(pair.size() - colon - 1)));
}

HttpResponse ProviderHandler::route(const HttpRequest& request, const Identity& who)
{
    const std::string prefix = pathPrefix();
    // A path that does not begin with the full prefix, trailing slash included, is unknown.
    if (request.path.compare(0, prefix.size(), prefix) != 0)
        return refusal(404, QStringLiteral("没有这个路径"));
    // The remainder after the prefix names the operation, e.g. the rows or apply operation, or the
    // photo operation followed by a slash and a key.
    const std::string_view operation = std::string_view(request.path).substr(prefix.size());

    if (operation == wire::OpRows) {
        if (request.method != "GET")
            return wrongMethod("GET");
        return rows(request);
    }
    if (operation == wire::OpApply) {
        if (request.method != "POST")
            return wrongMethod("POST");
        return apply(request, who);
    }
    const std::string photoPrefix = std::string(wire::OpPhoto) + "/";
    // The key is validated before the method, so a malformed key sent with POST gets 404, not 405.
    if (operation.substr(0, photoPrefix.size()) == photoPrefix) {
        const std::string_view key = operation.substr(photoPrefix.size());
        if (!validPhotoKey(key))
            return refusal(404, QStringLiteral("没有这张照片"));
        if (request.method != "GET")
            return wrongMethod("GET");
        return photo(key);
    }
    return refusal(404, QStringLiteral("没有这个路径"));
}

HttpResponse ProviderHandler::rows(const HttpRequest& request)
{
    // Only a client that asks gets zstd; every other gets the row set as it is.
    const bool zstd = AcceptEncoding::allows(request, wire::ZstdCoding);
    const CandidateProvider::EncodedRows encoded =
        m_provider.rows(zstd ? CandidateProvider::Coding::Zstd : CandidateProvider::Coding::Plain);
    HttpResponse r;
    r.setSharedBody(encoded.body, wire::RowSetContentType);
    char timing[96];
    if (zstd) {
        r.setHeader("Content-Encoding", wire::ZstdCoding);
        std::snprintf(timing, sizeof timing, "encode;dur=%.3f, compress;dur=%.3f", encoded.encodeMs,
                      encoded.compressMs);
    } else {
        std::snprintf(timing, sizeof timing, "encode;dur=%.3f", encoded.encodeMs);
    }
    r.setHeader("Server-Timing", timing);
    // The body depends on Accept-Encoding, so Vary names it.
    r.setHeader("Vary", "Accept-Encoding");
    r.setHeader("Cache-Control", "no-store");
    // The candidate computers take their dates from here; without it they keep their own.
    if (encoded.calendar.stored)
        r.setHeader(wire::CalendarHeader, encoded.calendar.headerValue());
    return r;
}

HttpResponse ProviderHandler::apply(const HttpRequest& request, const Identity& who)
{
    // Only the media type before ';' counts, with trailing spaces removed. It must equal
    // application/json in any case, which is 16 characters, so "application/jsonx" or a missing
    // header gets 415.
    const std::string type = request.header("Content-Type");
    const auto semicolon = type.find(';');
    std::string mediaType = type.substr(0, semicolon);
    while (!mediaType.empty() && mediaType.back() == ' ')
        mediaType.pop_back();
    if (!startsWithNoCase(mediaType, "application/json") || mediaType.size() != 16)
        return refusal(415, QStringLiteral("变更记录必须是 application/json"));

    // Only one key is accepted; duplicates are refused before parsing.
    if (request.headerCount(wire::IdempotencyKeyHeader) > 1)
        return refusal(400, QStringLiteral("Idempotency-Key 出现了多次"));
    const std::optional<std::string> key = idempotencyKey(request.header(wire::IdempotencyKeyHeader));
    // An absent header means an apply without a key; a present but invalid one gets 400.
    if (request.hasHeader(wire::IdempotencyKeyHeader) && !key)
        return refusal(400, QStringLiteral("Idempotency-Key 无效：需要 8 到 128 个字母、数字或 -_.:"));

    const ChangeLog log = ApplyCodec::parseChangeLog(request.body);
    const int maxChanges = m_provider.rules().maxChangesPerApply;
    // Zero or a negative limit disables the count check. With 100, a log of 101 changes is refused
    // with 413.
    if (maxChanges > 0 && log.changes.size() > std::size_t(maxChanges))
        return refusal(413, QStringLiteral("一次最多提交 %1 项变更").arg(maxChanges));

    HttpResponse r;
    if (key) {
        // The hex SHA-256 of the raw body is passed to applyOnce along with the key, peer and
        // account name.
        const QByteArray digest =
            QCryptographicHash::hash(QByteArray::fromStdString(request.body), QCryptographicHash::Sha256)
                .toHex();
        CandidateProvider::Answer answer =
            m_provider.applyOnce(log, request.peer, who.name, *key, digest.toStdString());
        r = HttpResponse(200, std::move(answer.body), wire::JsonContentType);
        // Marks an answer that was given again for a repeated key.
        if (answer.replayed)
            r.setHeader(wire::IdempotentReplayHeader, "true");
    } else {
        // Without a key, the result is encoded to JSON here.
        r = HttpResponse(200, ApplyCodec::encodeResult(m_provider.apply(log, request.peer, who.name)),
                         wire::JsonContentType);
    }
    r.setHeader("Cache-Control", "no-store");
    return r;
}

// The key was already validated by route(). Unlike the controller's photo, no setter header is
// added here.
HttpResponse ProviderHandler::photo(std::string_view key)
{
    std::optional<Picture> picture = m_provider.photo(key);
    if (!picture)
        return refusal(404, QStringLiteral("没有这张照片"));
    HttpResponse r(200, std::move(picture->bytes), picture->mimeType);
    r.setHeader("Cache-Control", "no-store");
    return r;
}
