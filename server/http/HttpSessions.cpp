// The session template's two instantiations; the stream operations they call are compiled apart
// (StreamIo.h).
#include "server/http/HttpSession.h"

// Builds a session over a plain TCP stream from the accepted socket. It must be made with
// make_shared because the session's start and callbacks take shared_from_this. It is returned
// without being started.
std::shared_ptr<SessionBase> makePlainSession(HttpServer::Private& server, std::string address, bool refuse,
                                              boost::asio::ip::tcp::socket socket)
{
    return std::make_shared<httpsession::Session<streamio::PlainStream>>(server, std::move(address), refuse,
                                                                         std::move(socket));
}

// The TLS variant also passes the context to the stream's constructor, after the socket.
std::shared_ptr<SessionBase> makeTlsSession(HttpServer::Private& server, std::string address, bool refuse,
                                            boost::asio::ip::tcp::socket socket,
                                            boost::asio::ssl::context& tls)
{
    return std::make_shared<httpsession::Session<streamio::TlsStream>>(server, std::move(address), refuse,
                                                                       std::move(socket), tls);
}
