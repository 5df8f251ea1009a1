/*
 * Each template forwards its stream, buffers and type-erased handler unchanged to the matching
 * Asio or Beast asynchronous call, so the handler receives the error code and byte count that call
 * reports; the per-stream units wrap these in plain functions.
 */
#pragma once

// The bodies of StreamIo.h's functions, for the units that compile them.

#include "server/http/StreamIo.h"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace streamio {

template <class Stream> void readSomeOf(Stream& stream, boost::asio::mutable_buffer into, Done done)
{
    stream.async_read_some(into, std::move(done));
}

template <class Stream>
void readHeaderOf(Stream& stream, boost::beast::flat_buffer& buffer, Parser& parser, Done done)
{
    boost::beast::http::async_read_header(stream, buffer, parser, std::move(done));
}

template <class Stream>
void readBodyOf(Stream& stream, boost::beast::flat_buffer& buffer, Parser& parser, Done done)
{
    boost::beast::http::async_read(stream, buffer, parser, std::move(done));
}

template <class Stream, class Message> void writeOf(Stream& stream, Message& message, Done done)
{
    boost::beast::http::async_write(stream, message, std::move(done));
}

} // namespace streamio
