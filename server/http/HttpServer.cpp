#include "server/http/HttpServer.h"

#include "base/core/Exception.h"
#include "server/http/HttpServerPrivate.h"
#include "server/security/ServerCertificate.h"

#include <QString>

#include <boost/asio/post.hpp>

#include <chrono>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {
using Seconds = std::chrono::seconds;

// Connections beyond a cap are told 503 while this many such answers are under way; past
// that they are closed at once, so a flood cannot make the server work on refusals.
constexpr int RefusalSlots = 64;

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
    const std::shared_ptr<SessionBase> session =
        context ? makeTlsSession(*this, text, refuse, std::move(socket), *context)
                : makePlainSession(*this, text, refuse, std::move(socket));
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

HttpServer::HttpServer(RequestHandler& handler, const ServerCertificate* certificate, const Limits& limits)
    : d(std::make_unique<Private>(handler, limits))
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
