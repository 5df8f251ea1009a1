#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class RequestHandler;
class ServerCertificate;

// The socket side: cpp-httplib carries requests to a RequestHandler and back. Everything
// the server decides lives in the handler; this only translates.
class HttpServer
{
public:
    // With a certificate the server speaks TLS only; throws Exception when it cannot use it.
    HttpServer(RequestHandler& handler, std::size_t maxBodyBytes,
               const ServerCertificate* certificate = nullptr);
    ~HttpServer();

    // Binds the listening socket; port 0 picks a free one. Returns the bound port or throws Exception.
    std::uint16_t bind(const std::string& address, std::uint16_t port);
    // Serves until stop(); false when the listening socket failed.
    bool run();
    // Safe from any thread, a signal-waiting one included.
    void stop();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
