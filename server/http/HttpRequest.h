#pragma once

#include <map>
#include <string>
#include <string_view>

// Header names compare without regard to ASCII case (RFC 9110, 5.1).
struct HeaderNameLess
{
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const
    {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const char x = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] + 32) : a[i];
            const char y = (b[i] >= 'A' && b[i] <= 'Z') ? char(b[i] + 32) : b[i];
            if (x != y)
                return x < y;
        }
        return a.size() < b.size();
    }
};

using HttpHeaders = std::multimap<std::string, std::string, HeaderNameLess>;

// A request as the handlers see it, independent of the socket layer.
struct HttpRequest
{
    std::string method;
    std::string path;  // decoded, without the query
    std::string query; // as sent, without the '?'; empty when none
    HttpHeaders headers;
    std::string body;
    std::string peer; // the client's IP address as the socket sees it; throttle and audit

    bool hasHeader(std::string_view name) const { return headers.find(name) != headers.end(); }
    std::size_t headerCount(std::string_view name) const { return headers.count(std::string(name)); }
    std::string header(std::string_view name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};
