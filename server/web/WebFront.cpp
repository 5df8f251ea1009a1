/*
 * Routes every request of the web front and wraps each answer. The constructor builds the shared
 * WebContext and registers each route, keeping the route's action as an index into m_pages. screen
 * works on the request head alone: it picks the route and refuses unknown paths, chunked bodies
 * and oversized or malformed Content-Length before any body is read. handle then works on the full
 * request: it opens the session cookie, parses the form, checks origin, CSRF token and sign-in,
 * and calls the page. respond turns the WebReply into an HttpResponse with security headers, and
 * seals, clears or leaves the cookie as the reply asks.
 */
#include "server/web/WebFront.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "server/http/Cookies.h"
#include "server/http/FormBody.h"
#include "server/http/HttpResponse.h"
#include "server/http/HttpText.h"
#include "server/http/RequestError.h"
#include "server/web/ProblemPages.h"
#include "server/web/WebRequest.h"

#include <QFile>
#include <QHostAddress>

#include <cstdio>

// Resources of a static library are registered only when asked for by name; outside any namespace.
static void initWebResource()
{
    Q_INIT_RESOURCE(web);
}

namespace {
// The body limit of every url-encoded POST route. GET routes take no body, and upload routes set
// their own limit.
constexpr std::size_t FormBytes = 16 * 1024;

WebReply asset(const char* resource, const char* contentType)
{
    QFile file(QString::fromLatin1(resource));
    WebReply r;
    r.session = WebReply::Session::Leave;
    // A missing resource gives the not-found page. A found one is cached for an hour, which
    // respond keeps instead of its no-store default.
    if (!file.open(QIODevice::ReadOnly))
        return ProblemPages::notFound();
    r.body = file.readAll().toStdString();
    r.contentType = contentType;
    r.headers.emplace_back("Cache-Control", "public, max-age=3600");
    return r;
}

void logFailure(const HttpRequest& request, const char* what)
{
    std::fprintf(stderr, "talentreg-server: web %s %s: %s\n", request.method.c_str(), request.path.c_str(),
                 what);
    std::fflush(stderr);
}
} // namespace

// Members are initialized in declaration order, not in this list's order. m_cookie and m_throttle
// read fields of m_secrets, so m_secrets must be declared before them.
WebFront::WebFront(CandidateProvider& provider, CandidateStore& store, WebSettings settings)
    : m_settings(std::move(settings)), m_store(store), m_secrets(WebSecrets::load(store)),
      m_cookie(m_secrets.sessionSeal, m_secrets.csrf), m_throttle(store, m_secrets.throttle),
      m_renders(m_settings.maxRenders), m_context{provider, store,      m_settings, m_secrets,
                                                  m_cookie, m_throttle, m_renders},
      m_start(m_context), m_registration(m_context), m_signIn(m_context), m_mine(m_context),
      m_documents(m_context, m_mine), m_photos(m_context, m_mine)
{
    initWebResource();
    // Turns a pages object and one of its member functions into the Page callable stored for a
    // route. The pages object is captured by pointer and is called on every request to that route.
    const auto page = [](auto* pages,
                         WebReply (std::remove_pointer_t<decltype(pages)>::*method)(WebRequest&)) {
        return [pages, method](WebRequest& r) { return (pages->*method)(r); };
    };
    using A = Access;
    // Every route of the web front: method, path, who may call it; a POST takes a form.
    add("GET", "/", A::Anyone, page(&m_start, &StartPages::start));
    add("GET", "/consent", A::Anyone, page(&m_start, &StartPages::consent));
    add("POST", "/consent", A::Anyone, page(&m_start, &StartPages::consent));
    add("GET", "/register/identity", A::Anyone, page(&m_registration, &RegistrationPages::identity));
    add("POST", "/register/identity", A::Anyone, page(&m_registration, &RegistrationPages::identity));
    add("GET", "/register/subject", A::Anyone, page(&m_registration, &RegistrationPages::subject));
    add("POST", "/register/subject", A::Anyone, page(&m_registration, &RegistrationPages::subject));
    add("GET", "/register/contact", A::Anyone, page(&m_registration, &RegistrationPages::contact));
    add("POST", "/register/contact", A::Anyone, page(&m_registration, &RegistrationPages::contact));
    add("GET", "/register/check", A::Anyone, page(&m_registration, &RegistrationPages::check));
    add("POST", "/register/submit", A::Anyone, page(&m_registration, &RegistrationPages::submit));
    add("GET", "/sign-in", A::Anyone, page(&m_signIn, &SignInPages::signIn));
    add("POST", "/sign-in", A::Anyone, page(&m_signIn, &SignInPages::signIn));
    add("GET", "/forgot-code", A::Anyone, page(&m_start, &StartPages::forgotCode));
    add("POST", "/sign-out", A::WebSession, page(&m_signIn, &SignInPages::signOut));
    add("GET", "/signed-out", A::Anyone, page(&m_signIn, &SignInPages::signedOut));
    add("GET", "/me", A::WebSession, page(&m_mine, &MyRegistrationPages::overview));
    add("GET", "/me/contact", A::WebSession, page(&m_mine, &MyRegistrationPages::contact));
    add("POST", "/me/contact", A::WebSession, page(&m_mine, &MyRegistrationPages::contact));
    add("GET", "/me/score", A::WebSession, page(&m_mine, &MyRegistrationPages::score));
    add("POST", "/me/score", A::WebSession, page(&m_mine, &MyRegistrationPages::score));
    add("GET", "/me/score/check", A::WebSession, page(&m_mine, &MyRegistrationPages::scoreCheck));
    add("POST", "/me/score/check", A::WebSession, page(&m_mine, &MyRegistrationPages::scoreCheck));
    add("GET", "/me/score/done", A::WebSession, page(&m_mine, &MyRegistrationPages::scoreDone));
    add("GET", "/me/ticket.pdf", A::WebSession, page(&m_documents, &DocumentPages::ticketPdf));
    add("GET", "/me/ticket", A::WebSession, page(&m_documents, &DocumentPages::ticketPage));
    add("GET", "/me/receipt.pdf", A::WebSession, page(&m_documents, &DocumentPages::receiptPdf));
    add("GET", "/me/photo", A::WebSession, page(&m_documents, &DocumentPages::photo));
    add("GET", "/me/photo/upload", A::WebSession, page(&m_photos, &PhotoPages::upload));
    // The GET route for this path shows the upload form. The POST goes through addUpload, so it
    // takes a multipart body up to PhotoPages::MaxUploadBytes and needs a session.
    addUpload("/me/photo/upload", PhotoPages::MaxUploadBytes, page(&m_photos, &PhotoPages::upload));
    add("GET", "/assets/ticket.css", A::Anyone, [](WebRequest&) { return DocumentPages::ticketStyle(); });
    add("GET", "/assets/site.css", A::Anyone,
        [](WebRequest&) { return asset(":/web/site.css", "text/css; charset=utf-8"); });
    add("GET", "/assets/site.js", A::Anyone,
        [](WebRequest&) { return asset(":/web/site.js", "text/javascript; charset=utf-8"); });
    add("GET", "/assets/icon.svg", A::Anyone,
        [](WebRequest&) { return asset(":/web/icon.svg", "image/svg+xml"); });
    // Asked for by browsers whatever the page says.
    add("GET", "/favicon.ico", A::Anyone,
        [](WebRequest&) { return asset(":/web/icon.svg", "image/svg+xml"); });
}

void WebFront::add(std::string method, std::string path, Access access, Page page)
{
    Route route;
    // A POST added here takes a url-encoded form of up to FormBytes; any other method takes no
    // body at all.
    route.body = method == "POST" ? BodyType::FormUrlEncoded : BodyType::None;
    route.maxBodyBytes = method == "POST" ? FormBytes : 0;
    route.method = std::move(method);
    route.path = std::move(path);
    route.access = access;
    // The action is the index the page gets in m_pages, so the route table and m_pages must grow
    // together and in the same order.
    route.action = int(m_pages.size());
    m_table.add(std::move(route));
    m_pages.push_back(std::move(page));
}

void WebFront::addUpload(std::string path, std::size_t maxBytes, Page page)
{
    Route route;
    route.body = BodyType::Multipart;
    route.maxBodyBytes = maxBytes;
    route.method = "POST";
    route.path = std::move(path);
    route.access = Access::WebSession;
    route.action = int(m_pages.size());
    m_table.add(std::move(route));
    m_pages.push_back(std::move(page));
}

WebFront::~WebFront() = default;

std::string WebFront::clientAddress(const HttpRequest& request) const
{
    // Behind a proxy this server trusts, the candidate is the address the proxy appended last.
    const QHostAddress peer(QString::fromStdString(request.peer));
    // The peer is trusted when it falls in any configured subnet. With no subnets configured, the
    // peer's own address is always used.
    bool trusted = false;
    for (const auto& net : m_settings.trustedProxies)
        trusted = trusted || peer.isInSubnet(net);
    if (!trusted)
        return request.peer;
    std::string forwarded;
    // With repeated headers, the last one met wins.
    for (auto [it, end] = request.headers.equal_range("X-Forwarded-For"); it != end; ++it)
        forwarded = it->second;
    // Only the last entry counts, the one the trusted proxy appended: for "a, b" the candidate is
    // b. Entries before it came from the client and can hold anything.
    const std::size_t comma = forwarded.rfind(',');
    const QString last =
        QString::fromStdString(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1))
            .trimmed();
    // An entry that is not an address, or a missing header, falls back to the peer.
    return QHostAddress(last).isNull() ? request.peer : last.toStdString();
}

bool WebFront::sameOrigin(const HttpRequest& request) const
{
    // A form posted from another site says so: in Sec-Fetch-Site, and in Origin unless the page
    // withheld it ("null", as our pages' no-referrer policy has Chromium send). Without either (an
    // old browser, a script), the token decides alone.
    if (request.headerCount("Origin") > 1 || request.headerCount("Sec-Fetch-Site") > 1)
        return false;
    const std::string site = request.header("Sec-Fetch-Site");
    // Browsers send "none" for navigations the user started; any other value, same-site or
    // cross-site, is refused.
    if (!site.empty() && site != "same-origin" && site != "none")
        return false;
    const std::string origin = request.header("Origin");
    if (origin.empty() || origin == "null")
        return true;
    return request.headerCount("Host") == 1 && origin == "https://" + request.header("Host");
}

void WebFront::screen(const HttpRequest& head, Decided decided)
{
    const RouteTable::Match match = m_table.lookup(head.method, head.path);
    const auto refuse = [&](WebReply reply) {
        decided(Screening::refuse(respond(head, std::move(reply), WebSession())));
    };
    // A path known under other methods gets 405 with its allowed methods; any other path gets 404.
    if (!match.route)
        return refuse(match.status == 405 ? ProblemPages::methodNotAllowed(match.allow)
                                          : ProblemPages::notFound());
    // Chunked bodies and repeated lengths are refused, so the body size is known from one
    // Content-Length.
    if (head.hasHeader("Transfer-Encoding") || head.headerCount("Content-Length") > 1)
        return refuse(ProblemPages::badForm());
    const Route& route = *match.route;
    if (head.hasHeader("Content-Length")) {
        const std::string text = head.header("Content-Length");
        // At most 18 digits keeps stoull within unsigned long long, so it never throws. A sign, a
        // space or an empty value is not a number.
        const bool number =
            !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
        if (!number || std::stoull(text) > route.maxBodyBytes) {
            // A number over the limit gives 413, with the upload page on multipart routes; an
            // unreadable length gives 400.
            WebReply r = number && route.body == BodyType::Multipart ? ProblemPages::uploadTooLarge()
                                                                     : ProblemPages::badForm();
            r.status = number ? 413 : 400;
            return refuse(std::move(r));
        }
    }
    Screening s;
    s.maxBodyBytes = route.maxBodyBytes;
    // The handler runs once the body has been read. It holds the route by reference, and that
    // route points into m_table.
    s.handle = [this, &route](const HttpRequest& request) { return handle(request, route); };
    decided(std::move(s));
}

HttpResponse WebFront::handle(const HttpRequest& http, const Route& route)
{
    // Checked again on the received body, which also covers a POST sent without Content-Length.
    if (http.body.size() > route.maxBodyBytes) {
        WebReply r =
            route.body == BodyType::Multipart ? ProblemPages::uploadTooLarge() : ProblemPages::badForm();
        r.status = 413;
        return respond(http, std::move(r), WebSession());
    }

    WebRequest request{http, clientAddress(http), WebSession(), false, FormBody(), std::nullopt};
    const std::int64_t now = Clock::currentMSecsSinceEpoch();
    bool fromCookie = false;
    if (const auto value = Cookies::find(http, SessionCookie::Name)) {
        if (auto opened = m_cookie.open(*value)) {
            // Idle counts from the last reply that saved the cookie. With idleMs of 30 minutes, a
            // cookie last saved 31 minutes ago has ended.
            const bool idle = now - opened->seenMs > m_settings.idleMs;
            const bool old =
                now - opened->createdMs > m_settings.absoluteMs || opened->createdMs > now + 60000;
            if (idle || old) {
                request.sessionEnded = true;
            } else {
                request.session = *opened;
                fromCookie = true;
            }
        } else {
            // Sealed under another key (the secret was made anew) or not ours: it ended.
            request.sessionEnded = true;
        }
    }
    if (!fromCookie) {
        // Without a usable cookie the request still gets a session with a new id, which a page may
        // save.
        request.session.id = SessionCookie::newId();
        request.session.createdMs = now;
    }

    try {
        if (http.method == "POST") {
            // The Content-Type must match the route's body type before any parsing.
            if (HttpText::mediaType(http) != mediaTypeOf(route.body))
                return respond(http, ProblemPages::badForm(), request.session);
            try {
                if (route.body == BodyType::Multipart)
                    request.upload = MultipartBody::parse(http.body, http.header("Content-Type"));
                else
                    request.form = FormBody::parse(http.body);
            } catch (const FormBody::FormatError&) {
                return respond(http, ProblemPages::badForm(), request.session);
            } catch (const MultipartBody::FormatError&) {
                return respond(http, ProblemPages::badForm(), request.session);
            }
            // A form posted without the session that showed it: its time ran out, or it was made
            // elsewhere.
            if (!fromCookie)
                return respond(
                    http, request.sessionEnded ? ProblemPages::sessionEnded() : ProblemPages::formExpired(),
                    request.session);
            // Multipart uploads carry the token as a field of the upload instead.
            std::string token = request.form.value("csrf");
            if (request.upload) {
                const auto it = request.upload->fields().find("csrf");
                token = it == request.upload->fields().end() ? std::string() : it->second;
            }
            // Both checks must pass. The token is tied to the session id, so a form shown under
            // another session fails.
            if (!sameOrigin(http) || !m_cookie.csrfMatches(request.session, token)) {
                // A signed-in candidate who posts an old page (back after a submit) is shown where
                // they are; nothing is done either way.
                if (request.session.signedIn() && sameOrigin(http))
                    return respond(http, WebReply::redirect("/me"), request.session);
                return respond(http, ProblemPages::formExpired(), request.session);
            }
        }
        // Sign-in is checked after the CSRF test, so a signed-out request to a session route gets
        // the session-ended page and the page is never run.
        if (route.access == Access::WebSession && !request.session.signedIn())
            return respond(http, ProblemPages::sessionEnded(), request.session);
        // The page gets the request by reference and may change request.session, which respond
        // then seals when the reply asks it to save.
        WebReply reply = m_pages[std::size_t(route.action)](request);
        return respond(http, std::move(reply), request.session);
    } catch (const RequestError& e) {
        logFailure(http, e.what());
        return respond(http, ProblemPages::serviceTrouble(), request.session);
    } catch (const std::exception& e) {
        logFailure(http, e.what());
        return respond(http, ProblemPages::serviceTrouble(), request.session);
    }
}

HttpResponse WebFront::respond(const HttpRequest& request, WebReply reply, const WebSession& session) const
{
    (void)request;
    HttpResponse r(reply.status, std::move(reply.body), reply.contentType);
    if (!reply.location.empty())
        r.setHeader("Location", reply.location);
    bool cached = false;
    for (const auto& [name, value] : reply.headers) {
        r.setHeader(name, value);
        cached = cached || name == "Cache-Control";
    }
    // Every reply that does not set its own Cache-Control is marked no-store, so pages holding a
    // candidate's data are not cached.
    if (!cached)
        r.setHeader("Cache-Control", "no-store");
    // Scripts, styles, images and form targets are allowed from this origin only, plugins are off
    // and framing is forbidden.
    r.setHeader("Content-Security-Policy",
                "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; object-src 'none'; "
                "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
    r.setHeader("Strict-Transport-Security", "max-age=31536000");
    r.setHeader("X-Content-Type-Options", "nosniff");
    r.setHeader("Referrer-Policy", "no-referrer");
    r.setHeader("X-Frame-Options", "DENY");
    r.setHeader("Cross-Origin-Opener-Policy", "same-origin");
    r.setHeader("Permissions-Policy", "camera=(), microphone=(), geolocation=()");
    if (!m_settings.instanceName.isEmpty())
        r.setHeader("X-Talentreg-Instance", m_settings.instanceName.toStdString());

    switch (reply.session) {
    case WebReply::Session::Save: {
        WebSession s = session;
        // Each save moves seenMs to now, so the idle limit in handle counts from the last saved
        // reply.
        s.seenMs = Clock::currentMSecsSinceEpoch();
        r.addHeader("Set-Cookie",
                    Cookies::setCookie(SessionCookie::Name, m_cookie.seal(s), Cookies::Options()));
        break;
    }
    case WebReply::Session::Clear: {
        Cookies::Options gone;
        // An empty value with max-age 0 makes the browser delete the cookie.
        gone.maxAgeSeconds = 0;
        r.addHeader("Set-Cookie", Cookies::setCookie(SessionCookie::Name, "", gone));
        break;
    }
    // No Set-Cookie: the browser keeps whatever cookie it had, with its seenMs unchanged.
    case WebReply::Session::Leave:
        break;
    }
    return r;
}
