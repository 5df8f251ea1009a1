#pragma once

#include "server/http/HttpRequest.h"

#include <optional>
#include <string>
#include <string_view>

// Cookies as RFC 6265 has browsers send and servers set them.
namespace Cookies {

// The value of the cookie of that name in the request's Cookie headers; nothing when absent or
// given more than once (two of one name mean someone else set one: trust neither).
std::optional<std::string> find(const HttpRequest& request, std::string_view name);

struct Options
{
    bool secure = true;
    bool httpOnly = true;
    std::string sameSite = "Strict";
    std::string path = "/";
    std::optional<long long> maxAgeSeconds; // nothing: until the browser closes; 0: delete now
};

// A Set-Cookie value. `value` must already be cookie-safe (base64url, say).
std::string setCookie(std::string_view name, std::string_view value, const Options& options);

} // namespace Cookies
