#pragma once

#include "server/http/Access.h"
#include "server/http/Route.h"
#include "server/http/RouteScope.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The routes of one listener, looked up by method and path: the route, or why there is none
// (404, or 405 with the methods the path takes), and who may learn which.
class RouteTable
{
public:
    // outside: the access a caller needs to be told about a path outside every scope.
    explicit RouteTable(Access outside = Access::Anyone) : m_outside(outside) {}

    void addScope(RouteScope scope);
    void add(Route route);

    struct Match
    {
        const Route* route = nullptr; // null: status says why
        std::size_t index = 0;        // of the route, in the order added
        int status = 0;               // 404 or 405 when there is no route
        std::string allow;            // for 405: "GET, PUT, DELETE"
        // What the caller must be allowed before being told anything: the route's access, or
        // for a 404 or 405 that of the path's scope.
        Access access = Access::Anyone;
    };
    Match lookup(std::string_view method, std::string_view path) const;

    // The last segment of a parameter route's path ("p1" of photo/p1); empty for other routes.
    static std::string_view parameterOf(const Route& route, std::string_view path);

    const std::vector<Route>& routes() const { return m_routes; }
    const std::vector<RouteScope>& scopes() const { return m_scopes; }
    Access outside() const { return m_outside; }

private:
    static bool matches(const Route& route, std::string_view path);
    Access scopeAccess(std::string_view path) const;

    Access m_outside;
    std::vector<RouteScope> m_scopes;
    std::vector<Route> m_routes;
};
