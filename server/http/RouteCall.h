#pragma once

#include "server/http/Caller.h"
#include "server/http/HttpRequest.h"
#include "server/http/Route.h"

#include <nlohmann/json.hpp>

#include <string_view>

// One call of a controller's action: the request, the route it matched, its admitted caller,
// and what the dispatcher has already read of it.
struct RouteCall
{
    const HttpRequest& request;
    const Route& route;
    const Caller& caller;
    std::string_view parameter; // the last segment of a parameter route's path
    const nlohmann::json& body; // a JSON route's object, as JsonBody read it; null otherwise
};
