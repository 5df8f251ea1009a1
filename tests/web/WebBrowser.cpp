/*
 * Acts as a scripted browser for the web-front tests: one httplib TLS client per instance, holding
 * the session cookie and the last form token it saw. Every get, post and postFile passes its
 * answer through finish. finish records the status, headers and Location, sets or clears the
 * __Host-talentreg cookie, and takes the csrf token from any form in the body, so later requests
 * carry them without the caller's help. follow and fillInRegistration chain these calls through
 * redirects and the registration steps.
 */
#include "tests/web/WebBrowser.h"

#include <httplib.h>

#include <QRegularExpression>
#include <QUrl>

std::string WebBrowser::Page::header(const std::string& name) const
{
    // Header names are compared without case and the first match wins; a missing header gives an
    // empty string.
    for (const auto& [k, v] : headers) {
        if (QString::fromStdString(k).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

WebBrowser::WebBrowser(const QString& host, quint16 port)
    : m_client(std::make_unique<httplib::SSLClient>(host.toStdString(), port)), m_host(host.toStdString()),
      m_port(port)
{
    // The server's own certificate, made for the test: the channel is TLS, its trust is not under test.
    m_client->enable_server_certificate_verification(false);
    // Reads wait up to 15 s before the request fails.
    m_client->set_read_timeout(15, 0);
}

WebBrowser::~WebBrowser() = default;

std::string WebBrowser::origin() const
{
    // The Origin a browser would send for this host and port; post and postFile send it by
    // default.
    return "https://" + m_host + ":" + std::to_string(m_port);
}

WebBrowser::Page WebBrowser::finish(int status, std::string body,
                                    const std::multimap<std::string, std::string>& headers)
{
    Page page;
    page.status = status;
    page.body = std::move(body);
    for (const auto& [k, v] : headers)
        page.headers.emplace(k, v);
    // Empty unless the answer carries a Location header.
    page.location = page.header("Location");
    for (const auto& [k, v] : headers) {
        if (QString::fromStdString(k).compare(QStringLiteral("Set-Cookie"), Qt::CaseInsensitive) != 0)
            continue;
        // Only the session cookie is tracked, its value being the text between '=' and the first
        // ';'; e.g. "__Host-talentreg=abc; Path=/" gives "abc".
        const std::string pair = v.substr(0, v.find(';'));
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) != "__Host-talentreg")
            continue;
        // A Max-Age=0 cookie means the server ended the session, so the stored cookie is cleared.
        const bool gone = v.find("Max-Age=0") != std::string::npos;
        m_cookie = gone ? std::string() : pair.substr(equals + 1);
    }
    static const QRegularExpression token(QStringLiteral(R"re(name="csrf" value="([^"]+)")re"));
    const auto m = token.match(QString::fromStdString(page.body));
    // The token is kept from an earlier page when this one has no form, so a post after a redirect
    // still sends the last form's token.
    if (m.hasMatch())
        m_csrf = m.captured(1).toStdString();
    return page;
}

WebBrowser::Page WebBrowser::get(const std::string& path,
                                 const std::vector<std::pair<std::string, std::string>>& extra)
{
    httplib::Headers headers;
    if (!m_cookie.empty())
        headers.emplace("Cookie", "__Host-talentreg=" + m_cookie);
    for (const auto& [k, v] : extra)
        headers.emplace(k, v);
    const auto r = m_client->Get(path.c_str(), headers);
    // When no answer arrives, a default Page is returned and the cookie and token are left as they
    // were.
    if (!r)
        return Page{};
    return finish(r->status, r->body, {r->headers.begin(), r->headers.end()});
}

WebBrowser::Page WebBrowser::post(const std::string& path,
                                  std::vector<std::pair<std::string, std::string>> fields,
                                  const std::vector<std::pair<std::string, std::string>>& extra)
{
    bool hasToken = false;
    for (const auto& [k, v] : fields)
        hasToken = hasToken || k == "csrf";
    // The browser's token is added only when the caller gave no csrf field, so tests can send an
    // empty or foreign token.
    if (!hasToken)
        fields.emplace_back("csrf", m_csrf);
    std::string body;
    for (const auto& [k, v] : fields) {
        if (!body.empty())
            body += '&';
        // Names and values are percent-encoded and joined with '&', as a browser encodes a form.
        body += QUrl::toPercentEncoding(QString::fromStdString(k)).toStdString() + "=" +
                QUrl::toPercentEncoding(QString::fromStdString(v)).toStdString();
    }
    httplib::Headers headers = {{"Origin", origin()}};
    if (!m_cookie.empty())
        headers.emplace("Cookie", "__Host-talentreg=" + m_cookie);
    for (const auto& [k, v] : extra) {
        // An Origin in extra replaces the default one; an empty value adds nothing, so {"Origin",
        // ""} sends no Origin header at all.
        if (k == "Origin")
            headers.erase("Origin");
        if (!v.empty())
            headers.emplace(k, v);
    }
    const auto r = m_client->Post(path.c_str(), headers, body, "application/x-www-form-urlencoded");
    if (!r)
        return Page{};
    return finish(r->status, r->body, {r->headers.begin(), r->headers.end()});
}

WebBrowser::Page WebBrowser::postFile(const std::string& path,
                                      std::vector<std::pair<std::string, std::string>> fields,
                                      const std::string& fileField, const std::string& fileName,
                                      const std::string& bytes)
{
    // Unlike post, the token is always added, and the extra headers cannot change Origin.
    fields.emplace_back("csrf", m_csrf);
    const std::string boundary = "----talentregTestBoundary7MA4YWxkTrZu0gW";
    std::string body;
    for (const auto& [k, v] : fields)
        body +=
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
    // The file goes in as the last part, typed application/octet-stream, after the plain fields.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + fileField + "\"; filename=\"" +
            fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
    body += "--" + boundary + "--\r\n";
    httplib::Headers headers = {{"Origin", origin()}};
    if (!m_cookie.empty())
        headers.emplace("Cookie", "__Host-talentreg=" + m_cookie);
    const auto r =
        m_client->Post(path.c_str(), headers, body, ("multipart/form-data; boundary=" + boundary).c_str());
    if (!r)
        return Page{};
    return finish(r->status, r->body, {r->headers.begin(), r->headers.end()});
}

WebBrowser::Page WebBrowser::follow(const Page& page)
{
    // Anything but a 303 with a Location is handed back unchanged.
    if (page.status != 303 || page.location.empty())
        return page;
    return get(page.location);
}

bool WebBrowser::fillInRegistration(const std::string& kh, const std::string& name, const std::string& sfz)
{
    get("/consent");
    // Each step's page is loaded before its post, so the token sent comes from that step's form.
    Page p = post("/consent", {{"candidate", "yes"}, {"guardian", "yes"}});
    if (p.location != "/register/identity")
        return false;
    get(p.location);
    p = post("/register/identity", {{"KH", kh}, {"studentname", name}, {"sfz", sfz}, {"website", ""}});
    if (p.location != "/register/subject")
        return false;
    get(p.location);
    // A fixed subject value and fixed contact details are used, so registrations differ only in
    // exam number, name and identity number.
    p = post("/register/subject", {{"zhuanye", "6"}, {"website", ""}});
    if (p.location != "/register/contact")
        return false;
    get(p.location);
    p = post("/register/contact",
             {{"school", "城南中学"}, {"tel", "13800138000"}, {"addr", "城关区人民路1号"}, {"website", ""}});
    if (p.location != "/register/check")
        return false;
    // True only when the check page itself loads with 200.
    return get(p.location).status == 200;
}
