#pragma once

#include "server/http/HttpRequest.h"

#include <boost/beast/http/message.hpp>

#include <string>

// A request head as Beast parsed it, as the handlers see it: the path percent-decoded and
// without its query, the headers, the peer's address. The body is added once it has arrived.
HttpRequest requestFromHead(const boost::beast::http::request_header<>& head, const std::string& peer);
