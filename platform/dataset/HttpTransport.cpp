/*
 * Drives one cpp-httplib client per HttpTransport. The constructor fixes the timeouts and basic
 * authentication and turns redirects off. get and post each run one blocking request. A request
 * that yields no result becomes a ConnectionError with a short description of the error. A reply
 * that did arrive goes through toReply, which copies status, Content-Type, headers and body and
 * turns status 401 into a ConnectionError. get gathers the body itself, reserving the string once
 * from Content-Length, capped at MaxReserve.
 */
#include "HttpTransport.h"

#include "Exception.h"

#include <httplib.h>

#include <QString>

#include <algorithm>
#include <charconv>

namespace {
// Loopback and school networks answer in milliseconds; a few seconds separate a slow server
// from an absent one without freezing the windows for long.
constexpr time_t ConnectTimeoutSec = 3;
// Ten seconds, the same as DefaultReadTimeout in the header.
constexpr time_t ReadTimeoutSec = 10;
constexpr time_t WriteTimeoutSec = 10;
// A bogus Content-Length must not make us reserve the machine's memory up front.
constexpr std::size_t MaxReserve = std::size_t(256) << 20;

// The four-iterator std::equal returns false when the lengths differ, so "Content-Typ" never
// matches "Content-Type". The cast to unsigned char keeps bytes of 0x80 and above valid input for
// tolower.
bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Four common failures get a short Chinese sentence; any other error falls back to httplib's own
// name for it.
QString describe(httplib::Error error)
{
    switch (error) {
    case httplib::Error::Connection:
        return QStringLiteral("服务器未运行或拒绝连接");
    case httplib::Error::ConnectionTimeout:
        return QStringLiteral("连接超时");
    case httplib::Error::Read:
        return QStringLiteral("读取应答失败或超时");
    case httplib::Error::Write:
        return QStringLiteral("发送请求失败");
    default:
        return QString::fromStdString(httplib::to_string(error));
    }
}

// Every request that got no reply at all ends here, whatever the error.
[[noreturn]] void raiseUnreachable(httplib::Error error)
{
    throw ConnectionError(QStringLiteral("无法连接应用服务器：%1。").arg(describe(error)));
}

// Only 401 raises; every other status, 3xx, 4xx and 5xx included, comes back for the caller to
// judge, so callers never see a 401 reply.
HttpReply toReply(const httplib::Response& response, std::string body)
{
    HttpReply reply;
    reply.status = response.status;
    reply.contentType = response.get_header_value("Content-Type");
    reply.body = std::move(body);
    reply.headers.assign(response.headers.begin(), response.headers.end());
    if (reply.status == 401)
        throw ConnectionError(QStringLiteral("应用服务器拒绝了账户：用户名或密码不正确。"));
    return reply;
}
} // namespace

// Returns the first match in the order the headers were copied. A header that is present with an
// empty value looks the same as one that is absent.
std::string HttpReply::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name))
            return value;
    }
    return {};
}

// With redirects off, a 3xx answer reaches the caller as a reply instead of being followed. The
// basic-auth credentials go with every request made through this client.
HttpTransport::HttpTransport(const Endpoint& endpoint)
    : m_client(std::make_unique<httplib::Client>(endpoint.host, endpoint.port))
{
    m_client->set_connection_timeout(ConnectTimeoutSec, 0);
    m_client->set_read_timeout(ReadTimeoutSec, 0);
    m_client->set_write_timeout(WriteTimeoutSec, 0);
    m_client->set_basic_auth(endpoint.userName, endpoint.password);
    m_client->set_follow_location(false);
    m_client->set_tcp_nodelay(true);
}

HttpTransport::~HttpTransport() = default;

HttpReply HttpTransport::get(const std::string& path)
{
    // Collect the body ourselves: sized once from Content-Length instead of regrown while
    // a table of many megabytes streams in.
    std::string body;
    // from_chars must consume the whole header value, or nothing is reserved. A missing header
    // gives an empty string, and the parse fails. For example, "1048576" reserves 1 MiB,
    // "999999999999" is cut to 256 MiB, and "12abc" reserves nothing.
    auto onHeaders = [&body](const httplib::Response& response) {
        const std::string length = response.get_header_value("Content-Length");
        std::size_t n = 0;
        const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
        if (ec == std::errc() && end == length.data() + length.size())
            body.reserve(std::min(n, MaxReserve));
        return true;
    };
    // Each chunk is appended as it arrives; returning true lets the download continue.
    auto onData = [&body](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
    };
    // The body collected by onData is what goes into the reply, handed to toReply next to the
    // response's status and headers.
    httplib::Result result = m_client->Get(path, httplib::Headers(), onHeaders, onData);
    if (!result)
        raiseUnreachable(result.error());
    return toReply(result.value(), std::move(body));
}

HttpReply HttpTransport::post(const std::string& path, const std::string& body,
                              const std::string& contentType)
{
    httplib::Result result = m_client->Post(path, body, contentType);
    if (!result)
        raiseUnreachable(result.error());
    // post lets httplib buffer the answer; the body is moved out of the result instead of being
    // copied.
    std::string answer = std::move(result->body);
    return toReply(result.value(), std::move(answer));
}
