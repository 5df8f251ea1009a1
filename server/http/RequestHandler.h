#pragma once

#include "server/http/HttpRequest.h"
#include "server/http/Screening.h"

#include <functional>

// What the socket layer serves. Each request is screened once, on its head, before any of its
// body is read; then, when not refused, handled as the screening says. Handlers may be called
// from several threads at once.
class RequestHandler
{
public:
    using Decided = std::function<void(Screening)>;

    virtual ~RequestHandler() = default;

    // Called on a worker (never on an I/O thread) with the request line and headers; head
    // lives until decided is called. Calls decided exactly once, before returning or later from
    // another thread, so that a slow step (a password's hash) need not hold the worker.
    virtual void screen(const HttpRequest& head, Decided decided) = 0;
};
