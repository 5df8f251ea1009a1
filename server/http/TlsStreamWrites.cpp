// The TLS stream's writes of an answer.
#include "server/http/StreamIoOperations.h"

namespace streamio {

void write(TlsStream& stream, Response& response, Done done)
{
    writeOf(stream, response, std::move(done));
}

} // namespace streamio
