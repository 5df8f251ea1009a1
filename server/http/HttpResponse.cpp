/*
 * Every body goes through setSharedBody, which also sets Content-Type. Headers keep one value per
 * name, case-insensitively, unless addHeader adds another line.
 */
#include "server/http/HttpResponse.h"

#include "base/wire/WireProtocol.h"

#include <nlohmann/json.hpp>

HttpResponse::HttpResponse(int status, std::string body, std::string_view contentType) : m_status(status)
{
    setBody(std::move(body), contentType);
}

HttpResponse HttpResponse::error(int status, std::string_view message)
{
    // The message goes into a JSON object. dump writes non-ASCII text unescaped and replaces
    // invalid UTF-8 rather than throwing.
    const nlohmann::json body = {{"error", std::string(message)}};
    return HttpResponse(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                        wire::JsonContentType);
}

std::string HttpResponse::header(std::string_view name) const
{
    const auto it = m_headers.find(name);
    return it == m_headers.end() ? std::string() : it->second;
}

void HttpResponse::setBody(std::string body, std::string_view contentType)
{
    // Wraps the string in a new shared pointer, so copies of the response share the body instead
    // of copying it.
    setSharedBody(std::make_shared<const std::string>(std::move(body)), contentType);
}

void HttpResponse::setSharedBody(std::shared_ptr<const std::string> body, std::string_view contentType)
{
    // Content-Type is overwritten on every call, even with an empty contentType.
    m_body = std::move(body);
    setHeader("Content-Type", contentType);
}

void HttpResponse::setHeader(std::string_view name, std::string_view value)
{
    // Overwrites one entry of that name, found without regard to case, rather than adding another.
    const auto it = m_headers.find(name);
    if (it != m_headers.end())
        it->second = std::string(value);
    else
        m_headers.emplace(std::string(name), std::string(value));
}

void HttpResponse::addHeader(std::string_view name, std::string_view value)
{
    m_headers.emplace(std::string(name), std::string(value));
}
