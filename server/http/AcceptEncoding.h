#pragma once

#include "server/http/HttpRequest.h"

#include <string_view>

// Whether a request's Accept-Encoding (RFC 9110, 12.5.3) allows a content coding: named with a
// weight above 0, or covered by "*" when not named at all. No header allows none.
class AcceptEncoding
{
public:
    static bool allows(const HttpRequest& request, std::string_view coding);
    // Whether the request's Accept (RFC 9110, 12.5.1) names a media type with a weight above 0.
    // Ranges ("*/*", "application/*") do not count: a form of our own goes only to whom asks for it.
    static bool namesType(const HttpRequest& request, std::string_view mediaType);
};
