#pragma once

// What the socket layer (HttpServer) does with one request, without sockets: the handler screens
// its head, then, unless it refused, the request is handled with its body, when the body is
// within the limit the screening gave.

#include "server/http/RequestHandler.h"

#include <QString>

#include <future>
#include <optional>

namespace DirectExchange {

inline Screening screening(RequestHandler& handler, const HttpRequest& head)
{
    auto decided = std::make_shared<std::promise<Screening>>();
    std::future<Screening> result = decided->get_future();
    handler.screen(head, [decided](Screening s) { decided->set_value(std::move(s)); });
    return result.get();
}

// The screening's refusal; nothing when the request may go on.
inline std::optional<HttpResponse> screen(RequestHandler& handler, const HttpRequest& head)
{
    return screening(handler, head).refusal;
}

inline HttpResponse serve(RequestHandler& handler, const HttpRequest& request)
{
    Screening s = screening(handler, request);
    if (s.refusal)
        return *s.refusal;
    if (request.body.size() > s.maxBodyBytes)
        return HttpResponse::error(
            413, QStringLiteral("请求体超过 %1 字节的上限").arg(s.maxBodyBytes).toStdString());
    return s.handle(request);
}

} // namespace DirectExchange
