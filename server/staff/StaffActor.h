#pragma once

#include <string>

// Who runs a staff operation, for the audit and the log: a staff account from a peer address, or
// a command on the server itself.
struct StaffActor
{
    std::string account; // the staff account, or "os:<login>" for a command
    std::string peer;    // the client's address, or "local" for a command

    // A command run by this process's user.
    static StaffActor local();
};
