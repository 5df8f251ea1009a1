/*
 * Answers two questions about a request's Accept-style headers. It walks every comma-separated
 * member of every line of one header, splits off the member's name, and reduces its parameters to
 * whether the q weight is above zero. namesType looks only for an exact media type, while allows
 * falls back to a "*" member when the coding is never named. A name given more than once counts
 * only if every well-formed occurrence has a positive weight, and malformed members are passed
 * over.
 */
#include "server/http/AcceptEncoding.h"

#include "server/http/HttpText.h"

#include <optional>

namespace {
// Equal under HeaderNameLess, that is, ignoring ASCII case: neither sorts before the other.
bool sameToken(std::string_view a, std::string_view b)
{
    return !HeaderNameLess()(a, b) && !HeaderNameLess()(b, a);
}

// The weight of one list member: 1 without a q parameter, nothing when malformed.
std::optional<bool> positiveWeight(std::string_view parameters)
{
    // Stays true when no q parameter is present. Any parameter other than q makes the member
    // malformed, and with several q parameters the last one decides.
    bool positive = true;
    while (!parameters.empty()) {
        const std::size_t semicolon = parameters.find(';');
        const std::string_view parameter = HttpText::trimmed(parameters.substr(0, semicolon));
        parameters =
            semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
        if (parameter.empty())
            continue;
        if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=')
            return std::nullopt;
        const std::string_view q = parameter.substr(2);
        // qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] )
        if (q.empty() || q.size() > 5 || (q[0] != '0' && q[0] != '1') || (q.size() > 1 && q[1] != '.'))
            return std::nullopt;
        bool fractionNonZero = false;
        // Skips the leading "0" or "1" and the dot. After a "1" every digit must be 0, so "1.000"
        // passes and "1.5" is malformed. "0.000" leaves fractionNonZero false, which is a weight
        // of zero.
        for (const char c : q.substr(std::min<std::size_t>(2, q.size()))) {
            if (c < '0' || c > '9' || (q[0] == '1' && c != '0'))
                return std::nullopt;
            fractionNonZero |= c != '0';
        }
        positive = q[0] == '1' || fractionNonZero;
    }
    return positive;
}

// Each member of every `header` line, as its name and its weight (nothing when malformed).
template <typename Visit> void forEachMember(const HttpRequest& request, const char* header, Visit&& visit)
{
    // Lookups ignore case, so "accept-encoding" lines count too. Empty members from ",," or a
    // trailing comma still reach visit, with an empty name.
    for (auto [it, end] = request.headers.equal_range(header); it != end; ++it) {
        std::string_view list = it->second;
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            const std::string_view member = list.substr(0, comma);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            const std::size_t semicolon = member.find(';');
            // The name is everything before the member's first ';', trimmed; what follows that ';'
            // is the parameter list.
            visit(HttpText::trimmed(member.substr(0, semicolon)),
                  positiveWeight(semicolon == std::string_view::npos ? std::string_view()
                                                                     : member.substr(semicolon + 1)));
        }
    }
}
} // namespace

bool AcceptEncoding::namesType(const HttpRequest& request, std::string_view mediaType)
{
    std::optional<bool> named;
    forEachMember(request, "Accept", [&](std::string_view name, std::optional<bool> weight) {
        // For example, "application/json;q=0, application/json" gives false, because one
        // well-formed occurrence has weight zero.
        if (weight && sameToken(name, mediaType))
            named = named.value_or(true) && *weight;
    });
    return named.value_or(false);
}

bool AcceptEncoding::allows(const HttpRequest& request, std::string_view coding)
{
    std::optional<bool> named;
    std::optional<bool> wildcard;
    forEachMember(request, "Accept-Encoding", [&](std::string_view name, std::optional<bool> weight) {
        if (name.empty() || !weight)
            return;
        // An exact name decides over "*": "gzip;q=0, *" refuses gzip even though the wildcard
        // alone would allow it.
        if (sameToken(name, coding))
            named = named.value_or(true) && *weight;
        else if (name == "*")
            wildcard = wildcard.value_or(true) && *weight;
    });
    if (named)
        return *named;
    return wildcard.value_or(false);
}
