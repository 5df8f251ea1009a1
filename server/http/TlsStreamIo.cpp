// The TLS stream's reads; its writes are in TlsStreamWrites.cpp, so that the two compile side by side.
#include "server/http/StreamIoOperations.h"

namespace streamio {

void readSome(TlsStream& stream, boost::asio::mutable_buffer into, Done done)
{
    readSomeOf(stream, into, std::move(done));
}

void readHeader(TlsStream& stream, boost::beast::flat_buffer& buffer, Parser& parser, Done done)
{
    readHeaderOf(stream, buffer, parser, std::move(done));
}

void readBody(TlsStream& stream, boost::beast::flat_buffer& buffer, Parser& parser, Done done)
{
    readBodyOf(stream, buffer, parser, std::move(done));
}

} // namespace streamio
