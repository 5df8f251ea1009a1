#pragma once

#include "server/http/Access.h"
#include "server/http/BodyType.h"

#include <cstddef>
#include <string>
#include <vector>

// One entry of a listener's route table: the request it answers, who may make it and the body
// it takes. Controllers declare theirs; RouteTable finds the one a request names.
struct Route
{
    std::string method; // "GET", "POST", ...
    // The whole path; with `parameter`, its fixed part up to and with the last "/", followed
    // by one segment of the request's own (e.g. photo/<key>).
    std::string path;
    bool parameter = false;
    Access access = Access::Account;
    BodyType body = BodyType::None; // None: a body sent anyway is read (within the limit) and ignored
    std::size_t maxBodyBytes = 0;   // a larger Content-Length is 413, before anything is read
    // A JSON body is one object of only these members, read by JsonBody with no more than
    // jsonDepth levels of nesting. Empty: the action reads the body itself, with the codec of
    // its format.
    std::vector<std::string> members;
    int jsonDepth = 1;
    int action = 0; // the controller's own name for what answers it

    // "GET /datasnap/.../photo/<key>", for messages and tests.
    std::string display() const { return method + " " + path + (parameter ? "<参数>" : ""); }
};
