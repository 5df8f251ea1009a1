#pragma once

// The reads and writes of HttpServer's sessions, once per stream type. Their completion handlers
// are type-erased, so that each of Beast's composed operations is instantiated once per stream
// rather than once per call site, and they are compiled in units of their own, side by side
// (PlainStreamIo.cpp, TlsStreamIo.cpp, TlsStreamSetup.cpp, TlsStreamWrites.cpp): the TLS ones
// are what takes longest to compile. Handlers run on the stream's executor.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <cstddef>
#include <functional>

namespace streamio {

using ErrorCode = boost::system::error_code;
using Done = std::function<void(const ErrorCode& ec, std::size_t bytes)>;
using HandshakeDone = std::function<void(const ErrorCode& ec)>;

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::span_body<const char>>;
using Continue = boost::beast::http::response<boost::beast::http::empty_body>;

void readSome(PlainStream& stream, boost::asio::mutable_buffer into, Done done);
void readHeader(PlainStream& stream, boost::beast::flat_buffer& buffer, Parser& parser, Done done);
void readBody(PlainStream& stream, boost::beast::flat_buffer& buffer, Parser& parser, Done done);
void write(PlainStream& stream, Response& response, Done done);
void write(PlainStream& stream, Continue& response, Done done);

void readSome(TlsStream& stream, boost::asio::mutable_buffer into, Done done);
void readHeader(TlsStream& stream, boost::beast::flat_buffer& buffer, Parser& parser, Done done);
void readBody(TlsStream& stream, boost::beast::flat_buffer& buffer, Parser& parser, Done done);
void write(TlsStream& stream, Response& response, Done done);
void write(TlsStream& stream, Continue& response, Done done);
void handshake(TlsStream& stream, HandshakeDone done);
void shutdown(TlsStream& stream, HandshakeDone done);

} // namespace streamio
