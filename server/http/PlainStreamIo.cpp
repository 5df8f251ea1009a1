/*
 * Forwards each plain TCP stream read and write declared in StreamIo.h to the shared template
 * bodies, so that each Beast composed operation is instantiated here for this stream type.
 */
#include "server/http/StreamIoOperations.h"

namespace streamio {

void readSome(PlainStream& stream, boost::asio::mutable_buffer into, Done done)
{
    readSomeOf(stream, into, std::move(done));
}

void readHeader(PlainStream& stream, boost::beast::flat_buffer& buffer, Parser& parser, Done done)
{
    readHeaderOf(stream, buffer, parser, std::move(done));
}

void readBody(PlainStream& stream, boost::beast::flat_buffer& buffer, Parser& parser, Done done)
{
    readBodyOf(stream, buffer, parser, std::move(done));
}

void write(PlainStream& stream, Response& response, Done done)
{
    writeOf(stream, response, std::move(done));
}

void write(PlainStream& stream, Continue& response, Done done)
{
    writeOf(stream, response, std::move(done));
}

} // namespace streamio
