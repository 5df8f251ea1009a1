#include "http/HttpServer.h"

#include "Exception.h"
#include "http/RequestHandler.h"
#include "security/ServerCertificate.h"

#include <httplib.h>

#include <QString>

#include <cstdio>

#include <sys/socket.h>

namespace {
HttpRequest toRequest(const httplib::Request& req, bool withBody)
{
    HttpRequest r;
    r.method = req.method;
    r.path = req.path;
    for (const auto& [name, value] : req.headers)
        r.headers.emplace(name, value);
    r.peer = req.remote_addr;
    if (withBody)
        r.body = req.body;
    return r;
}

void toResponse(const HttpResponse& from, httplib::Response& res)
{
    res.status = from.status();
    std::string contentType;
    for (const auto& [name, value] : from.headers()) {
        if (!HeaderNameLess()(name, "Content-Type") && !HeaderNameLess()("Content-Type", name))
            contentType = value;
        else
            res.set_header(name.c_str(), value);
    }
    const std::shared_ptr<const std::string> body = from.sharedBody();
    if (body->empty()) {
        res.body.clear();
        if (!contentType.empty())
            res.set_header("Content-Type", contentType);
        return;
    }
    // A large encoding (the row set) goes out from the shared buffer, without a copy.
    res.set_content_provider(body->size(), contentType.c_str(),
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, length);
                             });
}

std::unique_ptr<httplib::Server> makeServer(const ServerCertificate* certificate)
{
    if (!certificate)
        return std::make_unique<httplib::Server>();
    auto server = std::make_unique<httplib::SSLServer>(
        [certificate](SSL_CTX& context) { return certificate->configure(&context); });
    if (!server->is_valid())
        throw Exception(QStringLiteral("无法用所配置的证书和私钥建立 TLS"));
    return server;
}
} // namespace

struct HttpServer::Private
{
    RequestHandler& handler;
    std::unique_ptr<httplib::Server> server;
};

HttpServer::HttpServer(RequestHandler& handler, std::size_t maxBodyBytes,
                       const ServerCertificate* certificate)
    : d(new Private{handler, makeServer(certificate)})
{
    auto& server = *d->server;
    // The library's default also sets SO_REUSEPORT, which would let a second server share
    // the port silently; address reuse alone lets a restart follow a crash at once.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_tcp_nodelay(true);
    // The handler's screen refuses these first; the library's own limit stays as a backstop.
    server.set_payload_max_length(maxBodyBytes);
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Nothing of the body has been read yet.
        if (auto refused = d->handler.screen(toRequest(req, false))) {
            toResponse(*refused, res);
            // The unread body must not be taken for the next request.
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (auto refused = d->handler.screen(toRequest(req, false))) {
            // The library writes this answer without sizing it: give the length here.
            res.status = refused->status();
            for (const auto& [name, value] : refused->headers())
                res.set_header(name.c_str(), value);
            res.body = refused->body();
            res.set_header("Content-Length", std::to_string(res.body.size()));
            res.set_header("Connection", "close");
            return refused->status();
        }
        return 100;
    });
    const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
        toResponse(d->handler.handle(toRequest(req, true)), res);
    };
    const std::string any = ".*";
    server.Get(any, dispatch);
    server.Post(any, dispatch);
    server.Put(any, dispatch);
    server.Patch(any, dispatch);
    server.Delete(any, dispatch);
    server.Options(any, dispatch);
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        toResponse(HttpResponse::error(500, "服务器内部错误，请稍后再试"), res);
    });
}

HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::bind(const std::string& address, std::uint16_t port)
{
    int bound = port;
    if (port == 0)
        bound = d->server->bind_to_any_port(address);
    else if (!d->server->bind_to_port(address, port))
        bound = -1;
    if (bound <= 0)
        throw Exception(QStringLiteral("无法在 %1:%2 上监听：端口已被占用，或没有使用该地址和端口的权限")
                            .arg(QString::fromStdString(address))
                            .arg(port));
    return std::uint16_t(bound);
}

bool HttpServer::run()
{
    return d->server->listen_after_bind();
}

void HttpServer::stop()
{
    d->server->stop();
}
