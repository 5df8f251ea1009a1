#pragma once

#include <string>
#include <utility>
#include <vector>

// What a page handler answers: a page, a redirect (303 See Other, so a reload never posts again)
// or a file, and what becomes of the browser's session.
struct WebReply
{
    int status = 200;
    std::string body;
    std::string contentType = "text/html; charset=utf-8";
    std::string location; // a redirect when set
    std::vector<std::pair<std::string, std::string>> headers;
    enum class Session
    {
        Save,  // seal the (possibly changed) session into the cookie
        Clear, // delete the cookie
        Leave  // send no cookie (assets, and pages that need none)
    };
    Session session = Session::Save;

    static WebReply page(std::string html, int status = 200)
    {
        WebReply r;
        r.status = status;
        r.body = std::move(html);
        return r;
    }
    static WebReply redirect(std::string location)
    {
        WebReply r;
        r.status = 303;
        r.location = std::move(location);
        return r;
    }
};
