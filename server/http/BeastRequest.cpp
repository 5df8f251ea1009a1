/*
 * Converts a Beast request head into the handlers' HttpRequest and leaves the body empty, for the
 * caller to fill once it has arrived.
 */
#include "server/http/BeastRequest.h"

#include "server/http/HttpText.h"

#include <string_view>

namespace {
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
    // Only the path is percent-decoded. The query after the first '?' is kept exactly as sent,
    // without the '?', and a target with no '?' leaves query empty.
    const std::size_t query = target.find('?');
    const boost::beast::string_view path =
        query == boost::beast::string_view::npos ? target : target.substr(0, query);
    r.path = HttpText::percentDecoded(std::string_view(path.data(), path.size()));
    if (query != boost::beast::string_view::npos)
        r.query = toStd(target.substr(query + 1));
    // Every field is copied, and repeated fields become separate entries of the multimap.
    for (const auto& field : head)
        r.headers.emplace(toStd(field.name_string()), toStd(field.value()));
    r.peer = peer;
    return r;
}
