#pragma once

#include "server/http/RequestHandler.h"
#include "server/http/RouteTable.h"
#include "server/print/RenderGate.h"
#include "server/web/DocumentPages.h"
#include "server/web/MyRegistrationPages.h"
#include "server/web/PhotoPages.h"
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
    // Throws DatabaseError when the web secret cannot be read or made.
    WebFront(CandidateProvider& provider, CandidateStore& store, WebSettings settings);
    ~WebFront() override;

    // Refuses on the head alone what no page takes (404, 405, a body too large or framed wrong);
    // the rest is handled once its body is in. Its refusals are pages too.
    void screen(const HttpRequest& head, Decided decided) override;

    // The web front's one route table: Anyone for the pages a visitor without a session may
    // open (a form page makes one), WebSession for those of a signed-in candidate.
    const RouteTable& table() const { return m_table; }

private:
    using Page = std::function<WebReply(WebRequest&)>;
    void add(std::string method, std::string path, Access access, Page page);
    // A POST that takes a file: multipart/form-data up to `maxBytes`.
    void addUpload(std::string path, std::size_t maxBytes, Page page);
    HttpResponse handle(const HttpRequest& request, const Route& route);
    std::string clientAddress(const HttpRequest& request) const;
    HttpResponse respond(const HttpRequest& request, WebReply reply, const WebSession& session) const;
    bool sameOrigin(const HttpRequest& request) const;

    WebSettings m_settings;
    CandidateStore& m_store;
    WebSecrets m_secrets;
    SessionCookie m_cookie;
    WebThrottle m_throttle;
    RenderGate m_renders;
    WebContext m_context;
    StartPages m_start;
    RegistrationPages m_registration;
    SignInPages m_signIn;
    MyRegistrationPages m_mine;
    DocumentPages m_documents;
    PhotoPages m_photos;
    RouteTable m_table;
    std::vector<Page> m_pages; // by Route::action
};
