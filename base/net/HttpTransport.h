#pragma once

#include "base/core/Exception.h"
#include "base/wire/Bytes.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httplib {
class ClientImpl;
class Result;
struct Request;
} // namespace httplib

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
// any other is refused before a socket is opened (EndpointPolicy).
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

    // Raises ConnectionError when EndpointPolicy refuses the endpoint (the message names the
    // connection's parameters), or its CA file cannot be read.
    explicit HttpTransport(const Endpoint& endpoint);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Content codings a GET may accept (Accept-Encoding); the reply's body is always decoded.
    enum class Coding
    {
        Identity,
        Zstd
    };
    // The most an answer's body may hold, as it arrives and once decoded: far above any school's
    // table, far below what would take a computer's memory. A server that sends more (or announces
    // more) is cut off there with a ConnectionError.
    static constexpr std::size_t MaxBodyBytes = std::size_t(256) << 20;

    // path is absolute ("/datasnap/..."). Every exchange goes over one kept connection while the
    // server keeps it; a new one resumes the TLS session of the last. A GET that met a kept
    // connection the server had closed is sent again once, on a new connection; a POST never is
    // (its TransportError leaves that to the caller, who alone knows whether it may go twice).
    HttpReply get(const std::string& path, Coding accept = Coding::Identity);
    // A GET that accepts zstd, with the body (decoded) in `content` and none in the reply: a large
    // answer's decoded bytes are then written once, never zero-filled first.
    HttpReply get(const std::string& path, wire::Bytes& content);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    HttpReply post(const std::string& path, const std::string& body, const std::string& contentType,
                   const Headers& headers = {});
    // A POST that accepts zstd, the body of its answer (decoded) in `content` and none in the reply.
    HttpReply post(const std::string& path, const std::string& body, const std::string& contentType,
                   const Headers& headers, wire::Bytes& content);
    // Sent once each, as a POST is.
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
    // True when a failed request may only have met a kept connection that the server closed.
    bool droppedKeptConnection(int error, std::int64_t elapsedMs) const;
    // Before an exchange: notes whether it goes over a kept connection, and ends one the server
    // has closed meanwhile.
    void beforeExchange();
    // After an exchange: ends its connection when the server asked to, or when the exchange failed.
    void afterExchange(const httplib::Result& result);
    static httplib::Request request(const char* method, const std::string& path, const Headers& headers);
    enum class Repeat
    {
        Never,
        OnDroppedConnection // once, when it met a kept connection the server had closed
    };
    // One exchange, its body received within MaxBodyBytes.
    HttpReply exchange(httplib::Request& request, Repeat repeat);
    // A GET whose answer may come zstd-coded only when `zstd`; the body as it came.
    HttpReply getCoded(const std::string& path, bool zstd);
    // Refuses a reply in a coding that was not asked for: it would be taken for the plain bytes.
    static void checkCoding(const HttpReply& reply, bool zstd);
    // An answer that may be zstd-coded, its body decoded into `content`.
    static HttpReply intoBytes(HttpReply reply, wire::Bytes& content);
    // A zstd-coded reply's body decoded into `content` (the body itself, or a buffer of the
    // caller's), the coding's header gone; an uncoded one left as it is.
    template <typename Decode, typename Content>
    static void decoded(HttpReply& reply, Decode decode, Content& content);
    // One request sent once: a POST, PUT or DELETE.
    HttpReply sendOnce(const char* method, const std::string& path, const std::string& body,
                       const std::string& contentType, const Headers& headers);

    std::unique_ptr<Verifier> m_verifier;
    std::unique_ptr<httplib::ClientImpl> m_client;
    bool m_kept = false; // the exchange under way started on a kept connection
    std::chrono::seconds m_readTimeout = DefaultReadTimeout;
};
