#pragma once

// One connection of HttpServer, as a template over its stream (plain TCP or TLS). Included only by
// the unit that instantiates it for its stream.

#include "server/http/BeastRequest.h"
#include "server/http/HttpServerPrivate.h"
#include "server/http/RequestHandler.h"
#include "server/http/StreamIo.h"

#include <QString>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>

namespace httpsession {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Seconds = std::chrono::seconds;

// What a connection that ends after an answer may still read and throw away, so that the
// peer sees the answer instead of a reset.
constexpr std::size_t LingerBytes = 1 << 20;
constexpr int LingerSeconds = 2;

inline bool isParseError(const error_code& ec)
{
    return ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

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
            streamio::handshake(m_stream, [self = self()](const error_code& ec) { self->onHandshake(ec); });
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
        Screening, // the head has arrived; the handler decides on it
        Body,
        Handling,
        Writing,
        Closing
    };

    using WorkGuard = net::executor_work_guard<net::io_context::executor_type>;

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
        streamio::readSome(m_stream, m_buffer.prepare(4096),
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
        streamio::readHeader(m_stream, m_buffer, *m_parser,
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
        screen();
    }

    // The handler decides on the head before any of the body is read; what it refuses is never
    // read. It runs on a worker and may answer later from another thread; the loop is kept alive
    // meanwhile.
    void screen()
    {
        m_phase = Phase::Screening;
        m_keepAliveAsked = m_parser->get().keep_alive();
        m_request = requestFromHead(m_parser->get(), m_address);
        auto work = std::make_shared<WorkGuard>(m_server.ioc.get_executor());
        net::post(*m_server.workers, [self = self(), work] {
            auto answered = std::make_shared<std::atomic_flag>();
            const auto decided = [self, work, answered](Screening s) {
                if (answered->test_and_set())
                    return;
                net::post(self->m_stream.get_executor(),
                          [self, work, s = std::move(s)]() mutable { self->onScreened(std::move(s)); });
            };
            try {
                self->m_server.handler.screen(*self->m_request, decided);
            } catch (...) {
                decided(Screening::refuse(HttpResponse::error(500, "服务器内部错误，请稍后再试")));
            }
        });
    }

    void onScreened(Screening screening)
    {
        // A refused request's body is never read, so its connection cannot carry another request;
        // one without a body can.
        if (screening.refusal)
            return respond(*screening.refusal, !m_parser->is_done());
        m_maxBodyBytes = screening.maxBodyBytes;
        m_handle = std::move(screening.handle);
        if (m_parser->content_length() && *m_parser->content_length() > m_maxBodyBytes)
            return refuse(413, QStringLiteral("请求体超过 %1 字节的上限").arg(m_maxBodyBytes));
        m_parser->body_limit(m_maxBodyBytes);

        if (beast::iequals(m_parser->get()[http::field::expect], "100-continue") && !m_parser->is_done()) {
            m_phase = Phase::Writing;
            auto proceed = std::make_shared<streamio::Continue>(http::status::continue_, m_version);
            lowest().expires_after(Seconds(m_limits.transferSeconds));
            streamio::write(m_stream, *proceed, [self = self(), proceed](const error_code& e, std::size_t) {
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
        streamio::readBody(m_stream, m_buffer, *m_parser, [self = self()](const error_code& ec, std::size_t) {
            const bool expired = self->disarm();
            if (ec) {
                if (expired)
                    return self->refuse(
                        408, QStringLiteral("请求体未在 %1 秒内发完").arg(self->m_limits.transferSeconds));
                if (ec == http::error::body_limit)
                    return self->refuse(413,
                                        QStringLiteral("请求体超过 %1 字节的上限").arg(self->m_maxBodyBytes));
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
        HttpRequest request = std::move(*m_request);
        m_request.reset();
        request.body = std::move(message.body());
        // While the handler works nothing of this connection is waited on: keep the loop alive.
        auto work = std::make_shared<WorkGuard>(m_server.ioc.get_executor());
        net::post(*m_server.workers, [self = self(), work, handle = std::move(m_handle),
                                      request = std::move(request)]() mutable {
            HttpResponse response;
            try {
                response = handle(request);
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
        streamio::write(m_stream, r, [self = self(), keep](const error_code& ec, std::size_t) {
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
            streamio::shutdown(m_stream, [self = self()](const error_code&) { self->linger(); });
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
        streamio::readSome(lowest(), net::buffer(m_scratch),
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
    std::optional<streamio::Parser> m_parser;
    std::optional<HttpRequest> m_request; // the head, from screening until it is handled
    std::size_t m_maxBodyBytes = 0;
    std::function<HttpResponse(const HttpRequest&)> m_handle;
    std::optional<streamio::Response> m_response;
    std::shared_ptr<const std::string> m_body;
    unsigned m_version = 11;
    bool m_keepAliveAsked = true;
    bool m_closeAfter = false;
    int m_served = 0;
    std::array<char, 4096> m_scratch{};
    std::size_t m_drained = 0;
};

} // namespace httpsession
