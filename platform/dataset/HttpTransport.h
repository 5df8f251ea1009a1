#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httplib {
class Client;
}

struct HttpReply
{
    int status = 0;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // First value of a header, names compared without regard to case; empty when absent.
    std::string header(std::string_view name) const;
};

// The one place where requests reach the wire, so that the channel (TLS later) changes here
// alone. Synchronous: every call blocks until the answer is in or a timeout passes. Raises
// ConnectionError when the server cannot be reached, refuses the account or breaks off.
class HttpTransport
{
public:
    struct Endpoint
    {
        std::string host;
        int port = 0;
        std::string userName;
        std::string password;
    };

    explicit HttpTransport(const Endpoint& endpoint);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // path is absolute ("/datasnap/...").
    HttpReply get(const std::string& path);
    HttpReply post(const std::string& path, const std::string& body, const std::string& contentType);

private:
    std::unique_ptr<httplib::Client> m_client;
};
