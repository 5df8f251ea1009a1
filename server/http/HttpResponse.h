#pragma once

#include "server/http/HttpRequest.h"

#include <memory>
#include <string>
#include <string_view>

// A response as the handlers produce it. The body is shared so that a cached encoding goes
// out to many requests without being copied.
class HttpResponse
{
public:
    HttpResponse() = default;
    HttpResponse(int status, std::string body, std::string_view contentType);

    // {"error": message} with the given status.
    static HttpResponse error(int status, std::string_view message);

    int status() const { return m_status; }
    const std::string& body() const { return *m_body; }
    std::shared_ptr<const std::string> sharedBody() const { return m_body; }
    const HttpHeaders& headers() const { return m_headers; }
    std::string header(std::string_view name) const;

    void setStatus(int status) { m_status = status; }
    void setBody(std::string body, std::string_view contentType);
    void setSharedBody(std::shared_ptr<const std::string> body, std::string_view contentType);
    void setHeader(std::string_view name, std::string_view value);
    // One more line of a header that may come several times (Set-Cookie).
    void addHeader(std::string_view name, std::string_view value);

private:
    int m_status = 200;
    std::shared_ptr<const std::string> m_body = std::make_shared<const std::string>();
    HttpHeaders m_headers;
};
