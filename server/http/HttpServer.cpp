#include "server/http/HttpServer.h"

#include "base/core/Exception.h"
#include "server/http/RequestHandler.h"
#include "server/security/ServerCertificate.h"

#include <QString>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/resource.h>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {
using Seconds = std::chrono::seconds;

// Connections beyond a cap are told 503 while this many such answers are under way; past
// that they are closed at once, so a flood cannot make the server work on refusals.
constexpr int RefusalSlots = 64;
// What a connection that ends after an answer may still read and throw away, so that the
// peer sees the answer instead of a reset.
constexpr std::size_t LingerBytes = 1 << 20;
constexpr int LingerSeconds = 2;

std::string toStd(beast::string_view v)
{
    return std::string(v.data(), v.size());
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// %XX sequences decoded; anything else, a stray % included, as it is.
std::string percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

HttpRequest toRequest(const http::request<http::string_body>& message, const std::string& peer)
{
    HttpRequest r;
    r.method = toStd(message.method_string());
    const beast::string_view target = message.target();
    const std::size_t query = target.find('?');
    const beast::string_view path = query == beast::string_view::npos ? target : target.substr(0, query);
    r.path = percentDecoded(std::string_view(path.data(), path.size()));
    if (query != beast::string_view::npos)
        r.query = toStd(target.substr(query + 1));
    for (const auto& field : message)
        r.headers.emplace(toStd(field.name_string()), toStd(field.value()));
    r.peer = peer;
    return r;
}

bool isParseError(const error_code& ec)
{
    return ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::shared_ptr<net::ssl::context> tlsContext(const ServerCertificate& certificate)
{
    auto context = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
    if (!certificate.configure(context->native_handle()))
        return nullptr;
    return context;
}

void raiseOpenFileLimit()
{
    // Every connection is a descriptor: take what the administrator allows.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}
} // namespace

class SessionBase : public std::enable_shared_from_this<SessionBase>
{
public:
    virtual ~SessionBase() = default;
    virtual void start() = 0;
    // From any thread: the server is stopping.
    virtual void stopRequested() = 0;

    // The TLS context the connection was made with: a certificate replaced meanwhile must not free
    // it under the connection.
    std::shared_ptr<const void> context;
};

struct HttpServer::Private
{
    Private(RequestHandler& h, std::size_t maxBody, const Limits& l)
        : handler(h), maxBodyBytes(maxBody), limits(l)
    {
    }

    RequestHandler& handler;
    const std::size_t maxBodyBytes;
    const Limits limits;

    // Declared before the I/O context: sessions that die with it still report here.
    std::mutex mutex;
    std::unordered_map<std::string, int> perAddress;
    std::unordered_map<SessionBase*, std::weak_ptr<SessionBase>> sessions;
    int open = 0;
    int refusing = 0;
    std::atomic<bool> stopping = false;
    bool destroyed = false; // the loop is going away: nothing may be posted to it any more

    std::shared_ptr<net::ssl::context> tls; // replaced whole under the mutex, never changed
    net::io_context ioc;
    tcp::acceptor acceptor{net::make_strand(ioc)};
    net::steady_timer retryTimer{acceptor.get_executor()};
    net::steady_timer stopTimer{acceptor.get_executor()};
    std::unique_ptr<net::thread_pool> workers;

    void accept();
    void onAccept(const error_code& ec, tcp::socket socket);
    void beginStop();
    void sessionEnded(SessionBase* session, const std::string& address, bool refused);
};

namespace {
template <class Stream> class Session : public SessionBase
{
    static constexpr bool Tls = !std::is_same_v<Stream, beast::tcp_stream>;

public:
    template <class... Args>
    Session(HttpServer::Private& server, std::string address, bool refuse, Args&&... args)
        : m_server(server), m_limits(server.limits), m_stream(std::forward<Args>(args)...),
          m_address(std::move(address)), m_refuse(refuse), m_deadline(m_stream.get_executor())
    {
    }

    ~Session() override { m_server.sessionEnded(this, m_address, m_refuse); }

    void start() override
    {
        if constexpr (Tls) {
            m_phase = Phase::Handshake;
            lowest().expires_after(Seconds(m_refuse ? LingerSeconds : m_limits.tlsHandshakeSeconds));
            m_stream.async_handshake(net::ssl::stream_base::server,
                                     [self = self()](const error_code& ec) { self->onHandshake(ec); });
        } else {
            net::dispatch(m_stream.get_executor(), [self = self()] { self->begin(); });
        }
    }

    void stopRequested() override
    {
        net::post(m_stream.get_executor(), [self = self()] { self->onStop(); });
    }

private:
    enum class Phase
    {
        Handshake,
        Waiting, // a kept connection between requests
        Head,
        Body,
        Handling,
        Writing,
        Closing
    };

    std::shared_ptr<Session> self() { return std::static_pointer_cast<Session>(shared_from_this()); }
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(m_stream); }

    void onHandshake(const error_code& ec)
    {
        if (ec)
            return close();
        begin();
    }

    void begin()
    {
        if (m_refuse) {
            HttpResponse busy = HttpResponse::error(503, "服务器连接数已满，请稍后再试");
            busy.setHeader("Retry-After", "5");
            return respond(busy, true);
        }
        readRequest();
    }

    void readRequest()
    {
        if (m_closeAfter || m_server.stopping)
            return closeGracefully();
        m_parser.emplace();
        m_parser->header_limit(std::uint32_t(std::min<std::size_t>(m_limits.maxHeaderBytes, UINT32_MAX)));
        // The body's limit is the screen's to tell first, with its own answer; it is set after.
        m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        if (m_served == 0 || m_buffer.size() > 0)
            return readHead();
        // Kept alive: waiting for the next request is cheap, but not for ever.
        m_phase = Phase::Waiting;
        lowest().expires_after(Seconds(m_limits.idleSeconds));
        m_stream.async_read_some(m_buffer.prepare(4096),
                                 [self = self()](const error_code& ec, std::size_t n) {
                                     if (ec)
                                         return self->close();
                                     self->m_buffer.commit(n);
                                     self->readHead();
                                 });
    }

    void readHead()
    {
        m_phase = Phase::Head;
        lowest().expires_never();
        arm(m_limits.headSeconds);
        http::async_read_header(m_stream, m_buffer, *m_parser,
                                [self = self()](const error_code& ec, std::size_t) { self->onHead(ec); });
    }

    // The request line alone is longer than the head may be.
    bool requestLineTooLong() const
    {
        // The parser takes the request line as soon as it is complete.
        if (!m_parser->get().target().empty())
            return false;
        const auto data = m_buffer.cdata();
        const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
        const std::size_t end = bytes.find("\r\n");
        return end == std::string_view::npos || end > m_limits.maxUrlBytes;
    }

    void onHead(const error_code& ec)
    {
        const bool expired = disarm();
        if (ec) {
            if (expired)
                return refuse(408, QStringLiteral("请求头未在 %1 秒内发完").arg(m_limits.headSeconds));
            if (ec == http::error::header_limit)
                return requestLineTooLong() ? refuse(414, QStringLiteral("请求的路径过长"))
                                            : refuse(431, QStringLiteral("请求头过大"));
            if (isParseError(ec))
                return refuse(400, QStringLiteral("请求格式错误"));
            return close();
        }
        const auto& message = m_parser->get();
        m_version = message.version();
        if (message.target().size() > m_limits.maxUrlBytes)
            return refuse(414, QStringLiteral("请求的路径过长"));
        if (std::distance(message.begin(), message.end()) > m_limits.maxHeaderCount)
            return refuse(431, QStringLiteral("请求头的行数超过 %1").arg(m_limits.maxHeaderCount));
        if (m_server.stopping)
            return refuse(503, QStringLiteral("服务器正在停止，请稍后再试"));

        // The screen decides before any of the body is read; what it refuses is never read.
        std::optional<HttpResponse> refused;
        try {
            refused = m_server.handler.screen(toRequest(message, m_address));
        } catch (...) {
            refused = HttpResponse::error(500, "服务器内部错误，请稍后再试");
        }
        if (refused)
            return respond(*refused, true);
        if (m_parser->content_length() && *m_parser->content_length() > m_server.maxBodyBytes)
            return refuse(413, QStringLiteral("请求体超过 %1 字节的上限").arg(m_server.maxBodyBytes));
        m_parser->body_limit(m_server.maxBodyBytes);

        if (beast::iequals(message[http::field::expect], "100-continue") && !m_parser->is_done()) {
            m_phase = Phase::Writing;
            auto proceed =
                std::make_shared<http::response<http::empty_body>>(http::status::continue_, m_version);
            lowest().expires_after(Seconds(m_limits.transferSeconds));
            http::async_write(m_stream, *proceed, [self = self(), proceed](const error_code& e, std::size_t) {
                if (e)
                    return self->close();
                self->readBody();
            });
            return;
        }
        readBody();
    }

    void readBody()
    {
        m_phase = Phase::Body;
        if (m_parser->is_done())
            return dispatch();
        lowest().expires_never();
        arm(m_limits.transferSeconds);
        http::async_read(m_stream, m_buffer, *m_parser, [self = self()](const error_code& ec, std::size_t) {
            const bool expired = self->disarm();
            if (ec) {
                if (expired)
                    return self->refuse(
                        408, QStringLiteral("请求体未在 %1 秒内发完").arg(self->m_limits.transferSeconds));
                if (ec == http::error::body_limit)
                    return self->refuse(
                        413, QStringLiteral("请求体超过 %1 字节的上限").arg(self->m_server.maxBodyBytes));
                if (isParseError(ec))
                    return self->refuse(400, QStringLiteral("请求格式错误"));
                return self->close();
            }
            self->dispatch();
        });
    }

    void dispatch()
    {
        m_phase = Phase::Handling;
        http::request<http::string_body> message = m_parser->release();
        m_keepAliveAsked = message.keep_alive();
        HttpRequest request = toRequest(message, m_address);
        request.body = std::move(message.body());
        // While the handler works nothing of this connection is waited on: keep the loop alive.
        auto work = std::make_shared<net::executor_work_guard<net::io_context::executor_type>>(
            m_server.ioc.get_executor());
        net::post(*m_server.workers, [self = self(), work, request = std::move(request)]() mutable {
            HttpResponse response;
            try {
                response = self->m_server.handler.handle(request);
            } catch (...) {
                response = HttpResponse::error(500, "服务器内部错误，请稍后再试");
            }
            net::post(self->m_stream.get_executor(),
                      [self, work, response = std::move(response)] { self->respond(response, false); });
        });
    }

    void refuse(int status, const QString& message)
    {
        respond(HttpResponse::error(status, message.toStdString()), true);
    }

    void respond(const HttpResponse& answer, bool close)
    {
        m_phase = Phase::Writing;
        m_response.emplace();
        auto& r = *m_response;
        r.version(m_version);
        r.result(unsigned(answer.status()));
        bool closeAsked = false;
        for (const auto& [name, value] : answer.headers()) {
            if (beast::iequals(name, "Connection")) {
                closeAsked = beast::iequals(value, "close");
                continue;
            }
            r.insert(name, value); // a header the handler gave twice (Set-Cookie) goes out twice
        }
        m_body = answer.sharedBody();
        r.body() = http::span_body<const char>::value_type(m_body->data(), m_body->size());
        ++m_served;
        const bool keep = !close && !closeAsked && !m_closeAfter && !m_server.stopping &&
                          m_limits.keepAlive && m_keepAliveAsked && m_served < m_limits.requestsPerConnection;
        r.keep_alive(keep);
        r.prepare_payload();
        lowest().expires_after(Seconds(m_limits.transferSeconds));
        http::async_write(m_stream, r, [self = self(), keep](const error_code& ec, std::size_t) {
            self->m_response.reset();
            self->m_body.reset();
            if (ec)
                return self->close();
            if (keep)
                return self->readRequest();
            self->closeGracefully();
        });
    }

    void closeGracefully()
    {
        if (m_phase == Phase::Closing)
            return;
        m_phase = Phase::Closing;
        if constexpr (Tls) {
            lowest().expires_after(Seconds(1));
            m_stream.async_shutdown([self = self()](const error_code&) { self->linger(); });
        } else {
            linger();
        }
    }

    // Half-closes and reads what the peer still sends (an unread body) for a moment: closing
    // with unread bytes would reset the connection, and the peer might lose the answer.
    void linger()
    {
        error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        lowest().expires_after(Seconds(LingerSeconds));
        drain();
    }

    void drain()
    {
        lowest().async_read_some(net::buffer(m_scratch),
                                 [self = self()](const error_code& ec, std::size_t n) {
                                     self->m_drained += n;
                                     if (ec || self->m_drained > LingerBytes)
                                         return self->close();
                                     self->drain();
                                 });
    }

    void close()
    {
        m_phase = Phase::Closing;
        disarm();
        error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    void onStop()
    {
        m_closeAfter = true;
        // A request whose head has arrived is finished and answered; nothing else is waited for.
        if (m_phase == Phase::Handshake || m_phase == Phase::Waiting || m_phase == Phase::Head)
            close();
    }

    // A deadline for a whole read (the head, a body): when it passes, the read is cancelled and
    // the peer is told 408. The stream's own timeout would close the socket before that answer.
    void arm(int seconds)
    {
        const unsigned id = ++m_armed;
        m_expired = false;
        m_deadline.expires_after(Seconds(seconds));
        m_deadline.async_wait([self = self(), id](const error_code& ec) {
            if (ec || id != self->m_armed)
                return;
            self->m_expired = true;
            error_code ignored;
            self->lowest().socket().cancel(ignored);
        });
    }

    // Ends the deadline; true when it had passed.
    bool disarm()
    {
        ++m_armed;
        m_deadline.cancel();
        return std::exchange(m_expired, false);
    }

    HttpServer::Private& m_server;
    const HttpServer::Limits& m_limits;
    Stream m_stream;
    const std::string m_address;
    const bool m_refuse;
    net::steady_timer m_deadline;
    unsigned m_armed = 0;
    bool m_expired = false;

    Phase m_phase = Phase::Head;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::optional<http::response<http::span_body<const char>>> m_response;
    std::shared_ptr<const std::string> m_body;
    unsigned m_version = 11;
    bool m_keepAliveAsked = true;
    bool m_closeAfter = false;
    int m_served = 0;
    std::array<char, 4096> m_scratch{};
    std::size_t m_drained = 0;
};

using PlainSession = Session<beast::tcp_stream>;
using TlsSession = Session<beast::ssl_stream<beast::tcp_stream>>;
} // namespace

void HttpServer::Private::accept()
{
    acceptor.async_accept(net::make_strand(ioc), [this](const error_code& ec, tcp::socket socket) {
        onAccept(ec, std::move(socket));
    });
}

void HttpServer::Private::onAccept(const error_code& ec, tcp::socket socket)
{
    if (stopping || !acceptor.is_open())
        return;
    if (ec) {
        // Out of descriptors, or the peer gave up before we took it: try again shortly.
        retryTimer.expires_after(std::chrono::milliseconds(50));
        retryTimer.async_wait([this](const error_code& e) {
            if (!e)
                accept();
        });
        return;
    }
    error_code e;
    const tcp::endpoint peer = socket.remote_endpoint(e);
    if (e)
        return accept();
    net::ip::address address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    const std::string text = address.to_string();

    bool refuse = false;
    {
        std::lock_guard lock(mutex);
        auto& mine = perAddress[text];
        if (open >= limits.maxConnections || mine >= limits.maxConnectionsPerAddress) {
            if (mine == 0)
                perAddress.erase(text);
            if (refusing >= RefusalSlots) {
                socket.close(e);
                accept();
                return;
            }
            refuse = true;
            ++refusing;
        } else {
            ++open;
            ++mine;
        }
    }
    socket.set_option(tcp::no_delay(true), e);
    std::shared_ptr<net::ssl::context> context;
    {
        std::lock_guard lock(mutex);
        context = tls;
    }
    std::shared_ptr<SessionBase> session;
    if (context)
        session = std::make_shared<TlsSession>(*this, text, refuse, std::move(socket), *context);
    else
        session = std::make_shared<PlainSession>(*this, text, refuse, std::move(socket));
    session->context = std::move(context);
    {
        std::lock_guard lock(mutex);
        sessions.emplace(session.get(), session);
    }
    session->start();
    accept();
}

void HttpServer::Private::sessionEnded(SessionBase* session, const std::string& address, bool refused)
{
    std::lock_guard lock(mutex);
    sessions.erase(session);
    if (refused) {
        --refusing;
    } else {
        --open;
        const auto it = perAddress.find(address);
        if (it != perAddress.end() && --it->second <= 0)
            perAddress.erase(it);
    }
    if (stopping && sessions.empty() && !destroyed)
        net::post(acceptor.get_executor(), [this] { stopTimer.cancel(); });
}

void HttpServer::Private::beginStop()
{
    if (stopping.exchange(true))
        return;
    error_code ignored;
    acceptor.close(ignored);
    retryTimer.cancel();
    std::vector<std::shared_ptr<SessionBase>> all;
    {
        std::lock_guard lock(mutex);
        for (const auto& [raw, weak] : sessions) {
            if (auto s = weak.lock())
                all.push_back(std::move(s));
        }
    }
    for (const auto& s : all)
        s->stopRequested();
    if (all.empty())
        return;
    // What has not been answered by then is given up: the loop ends and run() returns.
    stopTimer.expires_after(Seconds(limits.stopSeconds));
    stopTimer.async_wait([this](const error_code& ec) {
        if (!ec)
            ioc.stop();
    });
}

HttpServer::HttpServer(RequestHandler& handler, std::size_t maxBodyBytes,
                       const ServerCertificate* certificate, const Limits& limits)
    : d(std::make_unique<Private>(handler, maxBodyBytes, limits))
{
    if (certificate) {
        d->tls = tlsContext(*certificate);
        if (!d->tls)
            throw Exception(QStringLiteral("无法用所配置的证书和私钥建立 TLS"));
    }
}

bool HttpServer::setCertificate(const ServerCertificate& certificate)
{
    auto context = tlsContext(certificate);
    std::lock_guard lock(d->mutex);
    // A plain server does not turn into a TLS one.
    if (!context || !d->tls)
        return false;
    d->tls = std::move(context);
    return true;
}

HttpServer::~HttpServer()
{
    if (d->workers)
        d->workers->join();
    std::lock_guard lock(d->mutex);
    d->destroyed = true;
}

std::uint16_t HttpServer::bind(const std::string& address, std::uint16_t port)
{
    error_code ec;
    const net::ip::address ip = net::ip::make_address(address, ec);
    const tcp::endpoint endpoint(ip, port);
    if (!ec)
        d->acceptor.open(endpoint.protocol(), ec);
    // Address reuse lets a restart follow a crash at once; no SO_REUSEPORT, which would let a
    // second server share the port silently.
    if (!ec)
        d->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        d->acceptor.bind(endpoint, ec);
    if (!ec)
        d->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        error_code ignored;
        d->acceptor.close(ignored);
        throw Exception(QStringLiteral("无法在 %1:%2 上监听：端口已被占用，或没有使用该地址和端口的权限")
                            .arg(QString::fromStdString(address))
                            .arg(port));
    }
    return d->acceptor.local_endpoint().port();
}

bool HttpServer::run()
{
    if (!d->acceptor.is_open())
        return false;
    raiseOpenFileLimit();
    // Started here, not in the constructor: the caller blocks its stop signals first, and
    // threads take the signal mask of the thread that starts them.
    d->workers = std::make_unique<net::thread_pool>(std::size_t(std::max(1, d->limits.workerThreads)));
    d->accept();
    std::vector<std::thread> io;
    for (int i = 1; i < d->limits.ioThreads; ++i)
        io.emplace_back([this] { d->ioc.run(); });
    d->ioc.run();
    for (auto& t : io)
        t.join();
    d->workers->join();
    return true;
}

void HttpServer::stop()
{
    net::post(d->acceptor.get_executor(), [this] { d->beginStop(); });
}
