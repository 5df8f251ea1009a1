#pragma once

#include "server/http/Caller.h"
#include "server/http/HttpResponse.h"

#include <optional>

// A gate's answer about a request's caller: admitted as caller, or refused with the answer
// (401, 403, 429, 503 ...).
struct Admission
{
    std::optional<HttpResponse> refusal;
    Caller caller;

    static Admission refuse(HttpResponse answer)
    {
        Admission a;
        a.refusal = std::move(answer);
        return a;
    }
    static Admission admit(Caller caller)
    {
        Admission a;
        a.caller = std::move(caller);
        return a;
    }
};
