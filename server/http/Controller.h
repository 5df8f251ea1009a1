#pragma once

#include "server/http/HttpResponse.h"
#include "server/http/Route.h"
#include "server/http/RouteCall.h"
#include "server/http/RouteScope.h"

#include <vector>

// A group of routes under one path, with the actions that answer them. Each declares its table;
// a listener's RouteDispatcher puts the tables of its controllers together and calls serve with
// the route a request matched, once its caller is admitted and its body read.
class Controller
{
public:
    virtual ~Controller() = default;

    virtual RouteScope scope() const = 0;
    virtual std::vector<Route> routes() const = 0;
    // Called from several threads at once. Throws RequestError for a refusal.
    virtual HttpResponse serve(const RouteCall& call) = 0;
};
