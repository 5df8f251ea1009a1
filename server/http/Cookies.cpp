/*
 * Reads one named cookie out of a request's Cookie headers, and formats Set-Cookie values from
 * Options.
 */
#include "server/http/Cookies.h"

#include "server/http/HttpText.h"

namespace Cookies {

std::optional<std::string> find(const HttpRequest& request, std::string_view name)
{
    std::optional<std::string> found;
    // Every Cookie line is scanned, so a name repeated across two lines is caught just as one
    // repeated within a line.
    for (auto [it, end] = request.headers.equal_range("Cookie"); it != end; ++it) {
        std::string_view rest = it->second;
        while (!rest.empty()) {
            const std::size_t semicolon = rest.find(';');
            const std::string_view pair = HttpText::trimmed(rest.substr(0, semicolon));
            rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
            const std::size_t equals = pair.find('=');
            // Pairs without '=' are skipped, and names are compared exactly, case-sensitively,
            // after trimming.
            if (equals == std::string_view::npos || HttpText::trimmed(pair.substr(0, equals)) != name)
                continue;
            // A second match returns nothing at once rather than choosing either value.
            if (found)
                return std::nullopt;
            std::string_view value = HttpText::trimmed(pair.substr(equals + 1));
            // One pair of surrounding quotes is removed: "abc" in quotes yields abc, while a lone
            // '"' stays as it is.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            found = std::string(value);
        }
    }
    return found;
}

std::string setCookie(std::string_view name, std::string_view value, const Options& options)
{
    // Attributes follow in a fixed order. An empty path or sameSite leaves that attribute out, and
    // Max-Age=0 is still written when maxAgeSeconds holds 0.
    std::string out = std::string(name) + "=" + std::string(value);
    if (!options.path.empty())
        out += "; Path=" + options.path;
    if (options.maxAgeSeconds)
        out += "; Max-Age=" + std::to_string(*options.maxAgeSeconds);
    if (options.secure)
        out += "; Secure";
    if (options.httpOnly)
        out += "; HttpOnly";
    if (!options.sameSite.empty())
        out += "; SameSite=" + options.sameSite;
    return out;
}

} // namespace Cookies
