#pragma once

#include "server/http/HttpRequest.h"
#include "server/http/HttpResponse.h"

#include <optional>

// What the socket layer serves. Handlers may be called from several threads at once.
class RequestHandler
{
public:
    virtual ~RequestHandler() = default;

    // Looks at the request line and headers before any body is read; a response here
    // refuses the request and its body is never read.
    virtual std::optional<HttpResponse> screen(const HttpRequest& head) = 0;
    virtual HttpResponse handle(const HttpRequest& request) = 0;
};
