#pragma once

#include "server/http/Access.h"

#include <string>

// Who made a request, as the listener's gate found out: the name the audit and the logs give,
// and the widest access it has (a staff account may also call what any account may).
struct Caller
{
    std::string name;
    Access access = Access::Anyone;

    bool mayCall(Access needed) const
    {
        switch (needed) {
        case Access::Anyone:
            return true;
        case Access::Account:
            return access == Access::Account || access == Access::Staff;
        case Access::Staff:
            return access == Access::Staff;
        case Access::WebSession:
            return access == Access::WebSession;
        }
        return false;
    }
};
