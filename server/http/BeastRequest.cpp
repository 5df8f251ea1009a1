#include "server/http/BeastRequest.h"

#include <string_view>

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// %XX sequences decoded; anything else, a stray % included, as it is.
std::string percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string toStd(boost::beast::string_view v)
{
    return std::string(v.data(), v.size());
}
} // namespace

HttpRequest requestFromHead(const boost::beast::http::request_header<>& head, const std::string& peer)
{
    HttpRequest r;
    r.method = toStd(head.method_string());
    const boost::beast::string_view target = head.target();
    const std::size_t query = target.find('?');
    const boost::beast::string_view path =
        query == boost::beast::string_view::npos ? target : target.substr(0, query);
    r.path = percentDecoded(std::string_view(path.data(), path.size()));
    if (query != boost::beast::string_view::npos)
        r.query = toStd(target.substr(query + 1));
    for (const auto& field : head)
        r.headers.emplace(toStd(field.name_string()), toStd(field.value()));
    r.peer = peer;
    return r;
}
