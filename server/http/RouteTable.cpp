/*
 * Stores routes and scopes in the order added and looks them up by a linear scan: the first route
 * matching both path and method wins; otherwise the methods of every route matching the path form
 * the Allow list of a 405, and no path match at all is a 404. Either refusal carries the access of
 * the innermost covering scope, or the table's outside access.
 */
#include "server/http/RouteTable.h"

#include <algorithm>

void RouteTable::addScope(RouteScope scope)
{
    m_scopes.push_back(std::move(scope));
}

void RouteTable::add(Route route)
{
    m_routes.push_back(std::move(route));
}

bool RouteTable::matches(const Route& route, std::string_view path)
{
    if (!route.parameter)
        return path == route.path;
    // Example: route path "/photo/" with the request path "/photo/p1" matches; "/photo/" alone has
    // no segment and fails.
    if (!path.starts_with(route.path) || path.size() == route.path.size())
        return false;
    // Exactly one segment: "photo/a/b" is no photo's path.
    return path.find('/', route.path.size()) == std::string_view::npos;
}

std::string_view RouteTable::parameterOf(const Route& route, std::string_view path)
{
    return route.parameter && matches(route, path) ? path.substr(route.path.size()) : std::string_view();
}

Access RouteTable::scopeAccess(std::string_view path) const
{
    // The innermost scope decides: the longest prefix that covers the path.
    const RouteScope* best = nullptr;
    for (const RouteScope& s : m_scopes) {
        if (s.covers(path) && (!best || s.prefix.size() > best->prefix.size()))
            best = &s;
    }
    return best ? best->access : m_outside;
}

RouteTable::Match RouteTable::lookup(std::string_view method, std::string_view path) const
{
    Match m;
    std::vector<std::string_view> methods;
    for (std::size_t i = 0; i < m_routes.size(); ++i) {
        const Route& r = m_routes[i];
        if (!matches(r, path))
            continue;
        if (r.method == method) {
            m.route = &r;
            m.index = i;
            m.access = r.access;
            return m;
        }
        // Each method appears once in Allow, in route order.
        if (std::find(methods.begin(), methods.end(), r.method) == methods.end())
            methods.push_back(r.method);
    }
    m.access = scopeAccess(path);
    m.status = methods.empty() ? 404 : 405;
    for (const std::string_view name : methods) {
        if (!m.allow.empty())
            m.allow += ", ";
        m.allow += name;
    }
    return m;
}
