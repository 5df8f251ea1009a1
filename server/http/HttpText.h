#pragma once

#include "server/http/HttpRequest.h"

#include <string>
#include <string_view>

// The small pieces of HTTP's text that several parts of the server read: optional white space,
// percent-encoding, a Content-Type's media type.
namespace HttpText {

// Without the spaces and tabs around it (RFC 9110's OWS).
std::string_view trimmed(std::string_view text);
// %XX sequences decoded (and, for a form's fields, '+' as a space); anything else, a stray '%'
// included, as it is.
std::string percentDecoded(std::string_view text, bool plusIsSpace = false);
// The media type of the request's Content-Type, lower case, without its parameters.
std::string mediaType(const HttpRequest& request);

} // namespace HttpText
