#pragma once

#include "server/http/HttpRequest.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

// The account a request offers: its one Authorization header, HTTP Basic (RFC 7617), decoded.
struct BasicCredentials
{
    std::string user;
    std::string password;

    // Nothing when the request has no such header, several, another scheme, or no valid
    // "user:password" in Base64.
    static std::optional<BasicCredentials> of(const HttpRequest& request);
    // A name as the client sent it, made safe for one log line: no control characters, bounded.
    static QString printable(std::string_view user);
};
