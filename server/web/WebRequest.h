#pragma once

#include "server/http/FormBody.h"
#include "server/http/HttpRequest.h"
#include "server/http/MultipartBody.h"
#include "server/web/WebSession.h"

#include <optional>
#include <string>

// A request as the web front's pages see it.
struct WebRequest
{
    const HttpRequest& http;
    std::string address;       // the candidate's, as the throttles count it (behind a trusted proxy too)
    WebSession session;        // the browser's, or a fresh one
    bool sessionEnded = false; // the browser brought a session whose time was up
    FormBody form;             // a POST's fields
    std::optional<MultipartBody> upload; // a POST with a file: its fields and file

    bool isPost() const { return http.method == "POST"; }
};
