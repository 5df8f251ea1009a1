// The TLS stream's handshake, its close, and the interim "100 Continue".
#include "server/http/StreamIoOperations.h"

namespace streamio {

void write(TlsStream& stream, Continue& response, Done done)
{
    writeOf(stream, response, std::move(done));
}

void handshake(TlsStream& stream, HandshakeDone done)
{
    stream.async_handshake(boost::asio::ssl::stream_base::server, std::move(done));
}

void shutdown(TlsStream& stream, HandshakeDone done)
{
    stream.async_shutdown(std::move(done));
}

} // namespace streamio
