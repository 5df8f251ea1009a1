#pragma once

#include "server/http/Access.h"

#include <string>
#include <string_view>

// A path and everything under it, owned by one controller: a request there that names no route
// (404) or uses a method no route takes (405) is told so only to a caller with this access,
// so that, for instance, only a staff account learns which staff paths exist.
struct RouteScope
{
    std::string prefix; // without the final "/": "/datasnap/staff" covers it and "/datasnap/staff/..."
    Access access = Access::Account;

    bool covers(std::string_view path) const
    {
        return path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() &&
                                  (prefix.ends_with('/') || path[prefix.size()] == '/'));
    }
};
