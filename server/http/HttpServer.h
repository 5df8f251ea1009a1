#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class RequestHandler;
class ServerCertificate;

// What the socket layer allows a peer. Defaults are those of the settings file (ServerSettings).
struct HttpServerLimits
{
    int headSeconds = 10;         // the whole request head, from connection or first byte; then 408
    int tlsHandshakeSeconds = 10; // the whole TLS handshake; then the connection is closed
    int idleSeconds = 5;          // a kept connection waiting for its next request; then closed
    int transferSeconds = 60;     // reading one body (then 408), writing one answer (then closed)
    int stopSeconds = 10;         // how long a stop waits for requests in flight
    int maxConnections = 512;     // open connections in all; beyond, 503
    int maxConnectionsPerAddress = 32;
    int maxHeaderCount = 100;           // beyond, 431
    std::size_t maxHeaderBytes = 16384; // the request head as a whole; beyond, 431
    std::size_t maxUrlBytes = 2048;     // the request target; beyond, 414
    bool keepAlive = true;
    int requestsPerConnection = 100; // then the connection is closed after its answer
    int workerThreads = 8;           // handler calls at once
    int ioThreads = 2;
};

// The socket side: Boost.Beast carries requests to a RequestHandler and back. Everything the
// server decides lives in the handler; this only translates, and keeps hostile peers from
// holding what normal clients need. Sockets are served by a few I/O threads that never wait
// for a peer; the handler runs on a pool of workers of its own, so a slow peer ties neither.
// Each request's head is screened by the handler before its body is read, and its body is read
// only up to the limit the screening gives.
class HttpServer
{
public:
    using Limits = HttpServerLimits;

    // With a certificate the server speaks TLS only; throws Exception when it cannot use it.
    HttpServer(RequestHandler& handler, const ServerCertificate* certificate = nullptr,
               const Limits& limits = Limits());
    ~HttpServer();

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the listening socket; port 0 picks a free one. Returns the bound port or throws Exception.
    std::uint16_t bind(const std::string& address, std::uint16_t port);
    // Serves until stop() has drained; false when the listening socket failed.
    bool run();
    // Stops accepting, closes connections that wait for a request, lets every request whose
    // head has arrived finish and be answered (within Limits::stopSeconds), then run() returns.
    // Safe from any thread, a signal-waiting one included.
    void stop();
    // The certificate for connections accepted from now on (a renewed one, on SIGHUP); those
    // already open keep theirs, so nothing is dropped. False, and the old one kept, when it cannot
    // be used or the server speaks no TLS. Safe from any thread.
    bool setCertificate(const ServerCertificate& certificate);

    struct Private; // the sessions reach it; see HttpServerPrivate.h

private:
    std::unique_ptr<Private> d;
};
