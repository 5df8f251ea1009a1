#pragma once

#include "server/http/RequestHandler.h"
#include "server/web/MyRegistrationPages.h"
#include "server/web/RegistrationPages.h"
#include "server/web/SessionCookie.h"
#include "server/web/SignInPages.h"
#include "server/web/StartPages.h"
#include "server/web/WebContext.h"
#include "server/web/WebSecrets.h"
#include "server/web/WebSettings.h"
#include "server/web/WebThrottle.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CandidateProvider;
class CandidateStore;
struct WebRequest;

// The candidate web front: the pages of its own listener, on the same candidate table and rules as
// the candidate computers' routes, none of which it serves. Every response carries the security
// headers; every POST needs the session's token and a same-origin Origin; every personal page is
// no-store.
class WebFront : public RequestHandler
{
public:
    enum class Access
    {
        Anyone,  // no session needed (a form page makes one)
        SignedIn // the page checks the session's candidate itself
    };

    struct Route
    {
        std::string method;
        std::string path;
        Access access;
        std::size_t maxBodyBytes; // 0: no body
        std::function<WebReply(WebRequest&)> page;
    };

    // Throws DatabaseError when the web secret cannot be read or made.
    WebFront(CandidateProvider& provider, CandidateStore& store, WebSettings settings);
    ~WebFront() override;

    std::optional<HttpResponse> screen(const HttpRequest& head) override;
    HttpResponse handle(const HttpRequest& request) override;

    const std::vector<Route>& routes() const { return m_routes; }
    // The most any route's body may be, for the socket layer's own limit.
    std::size_t maxBodyBytes() const;

private:
    // The route of the path and method; with `allow` set when the path is known but the method is not.
    const Route* find(const HttpRequest& request, std::string* allow) const;
    std::string clientAddress(const HttpRequest& request) const;
    HttpResponse respond(const HttpRequest& request, WebReply reply, const WebSession& session) const;
    bool sameOrigin(const HttpRequest& request) const;

    WebSettings m_settings;
    CandidateStore& m_store;
    WebSecrets m_secrets;
    SessionCookie m_cookie;
    WebThrottle m_throttle;
    WebContext m_context;
    StartPages m_start;
    RegistrationPages m_registration;
    SignInPages m_signIn;
    MyRegistrationPages m_mine;
    std::vector<Route> m_routes;
};
