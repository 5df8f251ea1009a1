#include "base/net/HttpTransport.h"

#include "base/core/Exception.h"
#include "base/net/EndpointPolicy.h"
#include "base/wire/WireProtocol.h"
#include "base/wire/ZstdDecoder.h"

#include <httplib.h>

#include <QString>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <poll.h>
#endif

namespace {
// Loopback and school networks answer in milliseconds; a few seconds separate a slow server
// from an absent one without freezing the windows for long.
constexpr time_t ConnectTimeoutSec = 3;
constexpr time_t ReadTimeoutSec = time_t(HttpTransport::DefaultReadTimeout.count());
constexpr time_t WriteTimeoutSec = 10;

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string stripBrackets(std::string_view host)
{
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return std::string(host.substr(1, host.size() - 2));
    return std::string(host);
}

bool isIpLiteral(const std::string& host)
{
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// SSL writes go through write(2): a server hanging up mid-request would raise SIGPIPE and end
// the program. Ignored once, as Qt's own sockets do, unless the program installed a handler.
void ignoreBrokenPipes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current;
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGPIPE, SIG_IGN);
    });
}

// Whether anything (data, the peer's FIN, an error) is waiting to be read on an idle connection.
bool peerSpokeWhileIdle(int socket)
{
#ifdef _WIN32
    WSAPOLLFD p{SOCKET(socket), POLLRDNORM, 0};
    return WSAPoll(&p, 1, 0) != 0;
#else
    pollfd p{socket, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
#endif
}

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
    case httplib::Error::SSLConnection:
        return QStringLiteral("无法建立 TLS 连接（服务器可能没有启用 TLS）");
    default:
        return QString::fromStdString(httplib::to_string(error));
    }
}

QString describeCertificateError(long error)
{
    switch (error) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QStringLiteral("证书不是为这个服务器地址签发的");
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QStringLiteral("证书不是由 CA 文件中的 CA 签发的");
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QStringLiteral("证书已过期");
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QStringLiteral("证书尚未生效（也请检查本机的日期和时间）");
    default:
        return QString::fromLatin1(X509_verify_cert_error_string(error));
    }
}

HttpReply toReply(const httplib::Response& response, std::string body)
{
    HttpReply reply;
    reply.status = response.status;
    reply.contentType = response.get_header_value("Content-Type");
    reply.body = std::move(body);
    reply.headers.assign(response.headers.begin(), response.headers.end());
    if (reply.status == 401)
        throw ConnectionError(QStringLiteral("应用服务器拒绝了账户：用户名或密码不正确。"));
    if (reply.status == 429) {
        const QString wait = QString::fromStdString(reply.header("Retry-After")).trimmed();
        throw ConnectionError(
            QStringLiteral("应用服务器暂时不接受本机登录：用户名或密码错误的次数过多，请在 %1 秒后再试。")
                .arg(wait.isEmpty() ? QStringLiteral("几") : wait));
    }
    return reply;
}
} // namespace

// Lives beside the SSL client and is reached from OpenSSL's callback through the context.
struct HttpTransport::Verifier
{
    enum class Failure
    {
        None,
        Pin,
        Chain
    };

    std::optional<EndpointPolicy::Sha256> pin;
    bool checkChain = false;
    Failure failure = Failure::None;
    long chainError = X509_V_OK;
    SSL_SESSION* session = nullptr; // the last verified session, for the next connection to resume

    Verifier() = default;
    Verifier(const Verifier&) = delete;
    Verifier& operator=(const Verifier&) = delete;
    ~Verifier() { SSL_SESSION_free(session); }

    static int index()
    {
        static const int i = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return i;
    }

    static Verifier* of(const SSL* ssl)
    {
        return ssl ? static_cast<Verifier*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), index())) : nullptr;
    }

    // A session comes only from a handshake that passed verify() below; resuming it later proves the
    // peer is the server that passed, so the certificate is not sent or checked again.
    static int keepSession(SSL* ssl, SSL_SESSION* session)
    {
        Verifier* self = of(ssl);
        if (!self)
            return 0;
        SSL_SESSION_free(self->session);
        self->session = session;
        return 1; // the reference is ours now
    }

    // The connection's SSL object is made inside the HTTP library; its handshake starting is the
    // last moment to offer the session, before the ClientHello is written.
    static void offerSession(const SSL* ssl, int where, int)
    {
        Verifier* self = of(ssl);
        if ((where & SSL_CB_HANDSHAKE_START) && self && self->session &&
            SSL_SESSION_is_resumable(self->session) && !SSL_get_session(ssl))
            SSL_set_session(const_cast<SSL*>(ssl), self->session);
    }

    // Runs for every certificate of the chain, leaf last. Refusing ends the handshake, so
    // nothing of the request is ever written to a peer that failed here.
    static int verify(int preverified, X509_STORE_CTX* store)
    {
        auto* ssl =
            static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        Verifier* self = of(ssl);
        if (!self)
            return 0;
        if (self->checkChain && !preverified) {
            self->failure = Failure::Chain;
            self->chainError = X509_STORE_CTX_get_error(store);
            return 0;
        }
        if (X509_STORE_CTX_get_error_depth(store) != 0 || !self->pin)
            return self->checkChain ? preverified : 1;
        // The pin names this very certificate, whoever issued it and whatever its dates: the
        // client's clock may be wrong, and the pin, not a date, is what identifies the server.
        EndpointPolicy::Sha256 seen{};
        unsigned int length = 0;
        X509* leaf = X509_STORE_CTX_get_current_cert(store);
        if (!leaf || X509_digest(leaf, EVP_sha256(), seen.data(), &length) != 1 || length != seen.size() ||
            CRYPTO_memcmp(seen.data(), self->pin->data(), seen.size()) != 0) {
            self->failure = Failure::Pin;
            X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
            return 0;
        }
        if (!self->checkChain)
            X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
};

std::string HttpReply::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name))
            return value;
    }
    return {};
}

bool HttpTransport::isLoopbackHost(std::string_view host)
{
    const std::string h = stripBrackets(host);
    if (equalsIgnoreCase(h, "localhost") || equalsIgnoreCase(h, "localhost."))
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

HttpTransport::HttpTransport(const Endpoint& endpoint)
{
    // Every refusal here comes before a socket exists.
    EndpointPolicy::require(endpoint);
    const std::string host = stripBrackets(endpoint.host);
    if (!endpoint.useTls) {
        m_client = std::make_unique<httplib::ClientImpl>(host, endpoint.port);
        // The name is never looked up, so it reaches this computer whatever the name service says.
        if (!isIpLiteral(host))
            m_client->set_hostname_addr_map({{host, "127.0.0.1"}});
    } else {
        m_verifier = std::make_unique<Verifier>();
        if (!endpoint.fingerprint.empty())
            m_verifier->pin = EndpointPolicy::fingerprint(endpoint.fingerprint);
        ignoreBrokenPipes();
        auto client = std::make_unique<httplib::SSLClient>(host, endpoint.port);
        SSL_CTX* context = client->ssl_context();
        if (!context)
            throw ConnectionError(QStringLiteral("无法初始化 TLS。"));
        // The library's own check would trust the system's CAs and want the host name in a
        // pinned certificate; the callback below does what the settings ask instead.
        client->enable_server_certificate_verification(false);
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_ex_data(context, Verifier::index(), m_verifier.get());
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &Verifier::verify);
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(context, &Verifier::keepSession);
        SSL_CTX_set_info_callback(context, &Verifier::offerSession);
        if (!endpoint.caFile.empty()) {
            if (SSL_CTX_load_verify_locations(context, endpoint.caFile.c_str(), nullptr) != 1) {
                ERR_clear_error();
                throw ConnectionError(
                    QStringLiteral("无法读取 CA 文件 %1（CaFile）：文件不存在或不是 PEM 格式的证书。")
                        .arg(QString::fromStdString(endpoint.caFile)));
            }
            X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
            const int named = isIpLiteral(host)
                                  ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                  : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
            if (named != 1)
                throw ConnectionError(QStringLiteral("应用服务器地址（HostName）无效。"));
            m_verifier->checkChain = true;
        }
        m_client = std::move(client);
    }
    m_client->set_connection_timeout(ConnectTimeoutSec, 0);
    m_client->set_read_timeout(ReadTimeoutSec, 0);
    m_client->set_write_timeout(WriteTimeoutSec, 0);
    m_client->set_basic_auth(endpoint.userName, endpoint.password);
    m_client->set_follow_location(false);
    m_client->set_tcp_nodelay(true);
    m_client->set_keep_alive(true);
}

HttpTransport::~HttpTransport() = default;

void HttpTransport::raiseUnreachable(int code, std::chrono::steady_clock::duration spent) const
{
    const auto error = httplib::Error(code);
    // A server that took the connection and then said nothing (a stopped process, one that is
    // overloaded) ends in the handshake's or the answer's time limit, not in a refusal.
    const auto reached = [spent](time_t limitSec) {
        return spent >= std::chrono::seconds(limitSec) - std::chrono::milliseconds(100);
    };
    const bool silent = (error == httplib::Error::SSLConnection && m_verifier &&
                         m_verifier->failure == Verifier::Failure::None && reached(ConnectTimeoutSec)) ||
                        (error == httplib::Error::Read && reached(time_t(m_readTimeout.count())));
    if (silent)
        throw TransportError(
            QStringLiteral("无法连接应用服务器：服务器没有及时应答（连接已建立，但 %1 秒内没有回应）。"
                           "服务器可能已停止响应或过于繁忙，请稍后再试；也请确认服务器启用了 TLS。")
                .arg(error == httplib::Error::Read ? time_t(m_readTimeout.count()) : ConnectTimeoutSec));
    if (m_verifier && error == httplib::Error::SSLConnection) {
        if (m_verifier->failure == Verifier::Failure::Pin)
            throw ConnectionError(
                QStringLiteral("应用服务器的证书与设置的指纹（Fingerprint）不符，连接已中止，"
                               "账户没有发送。如果服务器的证书确实更换过，请向管理员核对新的指纹。"));
        if (m_verifier->failure == Verifier::Failure::Chain)
            throw ConnectionError(
                QStringLiteral("应用服务器的证书未通过验证（%1），连接已中止，账户没有发送。")
                    .arg(describeCertificateError(m_verifier->chainError)));
    }
    throw TransportError(QStringLiteral("无法连接应用服务器：%1。").arg(describe(error)));
}

void HttpTransport::beforeExchange()
{
    if (m_verifier)
        m_verifier->failure = Verifier::Failure::None;
    m_kept = m_client->is_socket_open() != 0;
    if (!m_kept)
        return;
    // Between answers a server sends nothing unless it is closing the connection (its FIN, a TLS
    // close_notify); one found so before a byte of the request is written is simply replaced.
    if (peerSpokeWhileIdle(int(m_client->socket()))) {
        m_client->stop();
        m_kept = false;
    }
}

void HttpTransport::afterExchange(const httplib::Result& result)
{
    if (!result || equalsIgnoreCase(result->get_header_value("Connection"), "close"))
        m_client->stop();
}

bool HttpTransport::droppedKeptConnection(int code, std::int64_t elapsedMs) const
{
    // A connection that was closed while kept fails at once on writing or reading; a slow server
    // fails only after the timeout, and a refused or unverified connection was never kept.
    const auto error = httplib::Error(code);
    return m_kept && (error == httplib::Error::Read || error == httplib::Error::Write) &&
           elapsedMs < ReadTimeoutSec * 1000 / 2;
}

httplib::Request HttpTransport::request(const char* method, const std::string& path, const Headers& headers)
{
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = httplib::Headers(headers.begin(), headers.end());
    return request;
}

HttpReply HttpTransport::exchange(httplib::Request& request, Repeat repeat)
{
    // The body is collected here rather than by the library: sized once from Content-Length
    // instead of regrown while a table of many megabytes streams in, and cut off at
    // MaxBodyBytes, whether the server announced more or simply goes on sending.
    std::string body;
    bool tooLarge = false;
    request.response_handler = [&body, &tooLarge](const httplib::Response& response) {
        const std::string length = response.get_header_value("Content-Length");
        std::size_t n = 0;
        const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
        if (ec == std::errc() && end == length.data() + length.size()) {
            tooLarge = n > MaxBodyBytes;
            if (!tooLarge)
                body.reserve(n);
        }
        return !tooLarge;
    };
    request.content_receiver = [&body, &tooLarge](const char* data, std::size_t size, std::uint64_t,
                                                  std::uint64_t) {
        tooLarge = size > MaxBodyBytes - body.size();
        if (!tooLarge)
            body.append(data, size);
        return !tooLarge;
    };

    httplib::Result result(nullptr, httplib::Error::Unknown);
    std::chrono::steady_clock::duration spent{};
    for (int attempt = 0; attempt < 2; ++attempt) {
        beforeExchange();
        body.clear();
        tooLarge = false;
        const auto started = std::chrono::steady_clock::now();
        result = m_client->send(request);
        spent = std::chrono::steady_clock::now() - started;
        afterExchange(result);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(spent);
        if (result || tooLarge || attempt > 0 || repeat == Repeat::Never ||
            !droppedKeptConnection(int(result.error()), elapsed.count()))
            break;
    }
    if (tooLarge) {
        // The connection is closed already, so nothing more of it is read.
        std::string().swap(body);
        throw ConnectionError(QStringLiteral("应用服务器的应答超过 %1 MiB，已停止接收。服务器可能出了故障，"
                                             "或者这个地址上的不是本系统的应用服务器。")
                                  .arg(MaxBodyBytes >> 20));
    }
    if (!result)
        raiseUnreachable(int(result.error()), spent);
    return toReply(result.value(), std::move(body));
}

template <typename Decode, typename Content>
void HttpTransport::decoded(HttpReply& reply, Decode decode, Content& content)
{
    if (reply.header("Content-Encoding").empty())
        return;
    try {
        Content plain = decode();
        // The compressed bytes go before the caller keeps the decoded ones.
        std::string().swap(reply.body);
        content = std::move(plain);
    } catch (const wire::ZstdFormatError& e) {
        throw ConnectionError(
            QStringLiteral("应用服务器的压缩应答无法解开（%1）。").arg(QString::fromUtf8(e.what())));
    }
    std::erase_if(reply.headers, [](const auto& h) { return equalsIgnoreCase(h.first, "Content-Encoding"); });
}

HttpReply HttpTransport::get(const std::string& path, Coding accept)
{
    HttpReply reply = getCoded(path, accept == Coding::Zstd);
    decoded(
        reply, [&reply] { return wire::ZstdDecoder::decode(reply.body, MaxBodyBytes); }, reply.body);
    return reply;
}

HttpReply HttpTransport::get(const std::string& path, wire::Bytes& content)
{
    return intoBytes(getCoded(path, true), content);
}

HttpReply HttpTransport::intoBytes(HttpReply reply, wire::Bytes& content)
{
    if (reply.header("Content-Encoding").empty()) {
        content = wire::Bytes(std::move(reply.body));
        reply.body.clear();
        return reply;
    }
    decoded(
        reply, [&reply] { return wire::ZstdDecoder::decodeBytes(reply.body, MaxBodyBytes); }, content);
    return reply;
}

void HttpTransport::checkCoding(const HttpReply& reply, bool zstd)
{
    const std::string coding = reply.header("Content-Encoding");
    if (!coding.empty() && (!zstd || !equalsIgnoreCase(coding, wire::ZstdCoding)))
        throw ConnectionError(QStringLiteral("应用服务器的应答使用了未请求的压缩方式（%1）。")
                                  .arg(QString::fromStdString(coding)));
}

HttpReply HttpTransport::getCoded(const std::string& path, bool zstd)
{
    Headers headers;
    if (zstd)
        headers.emplace_back("Accept-Encoding", std::string(wire::ZstdCoding));
    httplib::Request get = request("GET", path, headers);
    // A GET changes nothing, so one that met a dropped kept connection is simply sent again.
    HttpReply reply = exchange(get, Repeat::OnDroppedConnection);
    checkCoding(reply, zstd);
    return reply;
}

HttpReply HttpTransport::sendOnce(const char* method, const std::string& path, const std::string& body,
                                  const std::string& contentType, const Headers& headers)
{
    httplib::Request send = request(method, path, headers);
    send.body = body;
    if (!contentType.empty())
        send.headers.emplace("Content-Type", contentType);
    // Sent once: whether a request that met a dropped connection was carried out cannot be told
    // here. A kept connection the server closed while idle is found before sending, though.
    return exchange(send, Repeat::Never);
}

HttpReply HttpTransport::post(const std::string& path, const std::string& body,
                              const std::string& contentType, const Headers& headers)
{
    return sendOnce("POST", path, body, contentType, headers);
}

HttpReply HttpTransport::post(const std::string& path, const std::string& body,
                              const std::string& contentType, const Headers& headers, wire::Bytes& content)
{
    Headers all = headers;
    all.emplace_back("Accept-Encoding", std::string(wire::ZstdCoding));
    HttpReply reply = sendOnce("POST", path, body, contentType, all);
    checkCoding(reply, true);
    return intoBytes(std::move(reply), content);
}

HttpReply HttpTransport::put(const std::string& path, const std::string& body, const std::string& contentType,
                             const Headers& headers)
{
    return sendOnce("PUT", path, body, contentType, headers);
}

HttpReply HttpTransport::remove(const std::string& path, const Headers& headers)
{
    return sendOnce("DELETE", path, std::string(), std::string(), headers);
}

void HttpTransport::setReadTimeout(std::chrono::seconds timeout)
{
    m_readTimeout = timeout;
    m_client->set_read_timeout(time_t(timeout.count()), 0);
}
