#pragma once

#include "server/http/Access.h"
#include "server/http/Admission.h"
#include "server/http/HttpRequest.h"

#include <functional>
#include <optional>

// How one listener finds out who makes a request (an account's Basic credentials, a web session)
// and whether they may call what needs a given access. RouteDispatcher asks it once per request,
// before the body is read.
class CallerGate
{
public:
    using Done = std::function<void(Admission)>;

    virtual ~CallerGate() = default;

    // Before anything else of the request is looked at: a refusal here (an address that has
    // guessed too often) is the answer, whatever the request.
    virtual std::optional<HttpResponse> screenPeer(const HttpRequest& head) = 0;
    // Who calls, and whether they may call what needs `access`. Called on a worker: it may read
    // the database, but hands anything slow elsewhere. Calls done exactly once, before
    // returning or later from another thread; head lives until then.
    virtual void admit(const HttpRequest& head, Access access, Done done) = 0;
};
