#pragma once

// Inside HttpServer, shared by its translation units: the server's state and the sessions it
// starts (HttpSession.h, instantiated in HttpSessions.cpp).

#include "server/http/HttpServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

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
    Private(RequestHandler& h, const Limits& l) : handler(h), limits(l) {}

    RequestHandler& handler;
    const Limits limits;

    // Declared before the I/O context: sessions that die with it still report here.
    std::mutex mutex;
    std::unordered_map<std::string, int> perAddress;
    std::unordered_map<SessionBase*, std::weak_ptr<SessionBase>> sessions;
    int open = 0;
    int refusing = 0;
    std::atomic<bool> stopping = false;
    bool destroyed = false; // the loop is going away: nothing may be posted to it any more

    std::shared_ptr<boost::asio::ssl::context> tls; // replaced whole under the mutex, never changed
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor{boost::asio::make_strand(ioc)};
    boost::asio::steady_timer retryTimer{acceptor.get_executor()};
    boost::asio::steady_timer stopTimer{acceptor.get_executor()};
    std::unique_ptr<boost::asio::thread_pool> workers;

    void accept();
    void onAccept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);
    void beginStop();
    void sessionEnded(SessionBase* session, const std::string& address, bool refused);
};

// A session for an accepted connection; refuse: answer 503 (a cap is reached) and close.
std::shared_ptr<SessionBase> makePlainSession(HttpServer::Private& server, std::string address, bool refuse,
                                              boost::asio::ip::tcp::socket socket);
std::shared_ptr<SessionBase> makeTlsSession(HttpServer::Private& server, std::string address, bool refuse,
                                            boost::asio::ip::tcp::socket socket,
                                            boost::asio::ssl::context& tls);
