#pragma once

#include "server/http/HttpRequest.h"
#include "server/http/HttpResponse.h"

#include <cstddef>
#include <functional>
#include <optional>

// What a handler decided about a request from its head alone: refuse it (the answer goes back
// and its body is never read), or read a body of up to maxBodyBytes and answer it with handle.
struct Screening
{
    std::optional<HttpResponse> refusal;
    std::size_t maxBodyBytes = 0;
    // Called on a worker once the body has arrived, with the request the head began.
    std::function<HttpResponse(const HttpRequest& request)> handle;

    static Screening refuse(HttpResponse answer)
    {
        Screening s;
        s.refusal = std::move(answer);
        return s;
    }
};
