#pragma once

#include "Exception.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httplib {
class ClientImpl;
}

// The exchange broke off or never got through (refused, timed out, reset): the request may or
// may not have reached the server. Not raised for a certificate that failed its check.
class TransportError : public ConnectionError
{
public:
    using ConnectionError::ConnectionError;
};

struct HttpReply
{
    int status = 0;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // First value of a header, names compared without regard to case; empty when absent.
    std::string header(std::string_view name) const;
};

// The one place where requests reach the wire. Synchronous: every call blocks until the
// answer is in or a timeout passes. Raises ConnectionError when the server cannot be
// reached, is not the server the settings name, refuses the account or breaks off.
//
// Under TLS the server's certificate is checked during the handshake, before any request
// (and so the account) goes out: against a pinned SHA-256 fingerprint of the certificate,
// or a CA file with the host name, or both. Without TLS only a loopback host is served;
// any other is refused before a socket is opened.
class HttpTransport
{
public:
    struct Endpoint
    {
        std::string host;
        int port = 0;
        std::string userName;
        std::string password;
        bool useTls = true;
        std::string caFile;      // PEM; empty: no CA check
        std::string fingerprint; // 64 hex digits, colons and spaces allowed; empty: no pin
    };

    // Raises ConnectionError when the endpoint's settings do not allow a safe connection.
    explicit HttpTransport(const Endpoint& endpoint);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // path is absolute ("/datasnap/...").
    HttpReply get(const std::string& path);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    HttpReply post(const std::string& path, const std::string& body, const std::string& contentType,
                   const Headers& headers = {});
    HttpReply put(const std::string& path, const std::string& body, const std::string& contentType,
                  const Headers& headers = {});
    HttpReply remove(const std::string& path, const Headers& headers = {});

    // How long an answer may keep the client waiting; the default suits ordinary requests, work
    // such as an import of many photos wants longer.
    void setReadTimeout(std::chrono::seconds timeout);
    static constexpr std::chrono::seconds DefaultReadTimeout{10};

    // 127.0.0.0/8, ::1 (also bracketed or IPv4-mapped) and "localhost"; literals only, so
    // that no name service can make another host pass for this one.
    static bool isLoopbackHost(std::string_view host);

private:
    struct Verifier;
    [[noreturn]] void raiseUnreachable(int error, std::chrono::steady_clock::duration spent) const;

    // Runs one exchange; refusals of the channel raise as raiseUnreachable says.
    template <typename Send> HttpReply exchange(Send send);

    std::unique_ptr<Verifier> m_verifier;
    std::unique_ptr<httplib::ClientImpl> m_client;
    std::chrono::seconds m_readTimeout = DefaultReadTimeout;
};
