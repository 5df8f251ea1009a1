/*
 * Measures the web listener of a TestServer against nginx serving the same bytes. It first
 * registers and signs in one candidate through the pages. For each measured page it fetches the
 * exact answer, has nginx serve that body as a static file, and runs wrk against both sides in
 * alternating order at each connection count, reporting medians of rate and p99. Repeated sign-in
 * posts are then timed beside the start page's rate as report-only figures. A failure before
 * measuring becomes one skipped figure, while a wrk error marks only the affected figures skipped
 * and keeps the earlier ones.
 */
#include "bench/perf/WebFigures.h"

#include "bench/perf/NginxServer.h"
#include "bench/perf/Wrk.h"
#include "tests/util/TestServer.h"
#include "tests/web/WebBrowser.h"

#include <QDir>
#include <QRegularExpression>

#include <cstdio>

namespace {
// Length of each wrk run in seconds; each connection count of each page costs about 2 × rounds × 8
// seconds of load, since both sides run once per round.
constexpr int LoadSeconds = 8;
// Each page is measured once per entry, and each entry yields one rate figure and one p99 figure.
const int ConnectionCounts[] = {64, 256};

// Settings for TestServer: the web front on, the four fields that registerOne fills listed as
// required, and connection and attempt limits lifted for the load.
QMap<QString, QString> webSettings()
{
    return {
        {QStringLiteral("web/enabled"), QStringLiteral("true")},
        {QStringLiteral("rules/requiredFields"), QStringLiteral("KH,studentname,sfz,zhuanye")},
        // 256 connections from one address (the load generator), and as many sign-ins at once:
        // the limits meant for the public would refuse the load itself.
        {QStringLiteral("server/maxConnections"), QStringLiteral("4096")},
        {QStringLiteral("server/maxConnectionsPerAddress"), QStringLiteral("4096")},
        {QStringLiteral("web/addressAttempts"), QStringLiteral("100000")},
        {QStringLiteral("web/examNumberAttempts"), QStringLiteral("1000")},
    };
}

// A candidate registered through the pages, and signed in: the session's cookie, its token and
// the code.
struct SignedIn
{
    std::string cookie;
    // Posted back as the csrf field in the sign-in load's form body.
    std::string csrf;
    std::string code;
};

// Walks consent, identity, subject and contact in order with one browser, expecting a 303 redirect
// from each post, then submits. It reads the access code from the submit page's HTML, signs in
// with the exam number and that code, and keeps the session's cookie and token. Returns false at
// the first answer that does not match.
bool registerOne(WebBrowser& b, SignedIn& out)
{
    b.get("/consent");
    // Each step pairs its form fields with the path they are posted to; every form after consent
    // also carries an empty website field.
    const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::string>> steps = {
        {{{"candidate", "yes"}, {"guardian", "yes"}}, "/consent"},
        {{{"KH", "201899000001"}, {"studentname", "王子涵"}, {"sfz", "11010519491231002X"}, {"website", ""}},
         "/register/identity"},
        {{{"zhuanye", "6"}, {"website", ""}}, "/register/subject"},
        {{{"school", "城南中学"}, {"tel", "13800138000"}, {"addr", "城关区人民路1号"}, {"website", ""}},
         "/register/contact"},
    };
    // Stops at the first post not answered with 303, so a later step is never posted after an
    // earlier one failed.
    for (const auto& [fields, path] : steps) {
        if (b.post(path, fields).status != 303)
            return false;
    }
    const auto done = b.post("/register/submit", {{"website", ""}});
    // Letters, digits and dashes inside the element with id access-code; with no match,
    // captured(1) is empty and the check below fails the sign-in.
    static const QRegularExpression code(QStringLiteral(R"(id="access-code">([A-Z0-9-]+)<)"));
    out.code = code.match(done.text()).captured(1).toStdString();
    b.get("/sign-in");
    // Success is judged by the redirect's Location being /me, not by the status alone.
    if (out.code.empty() ||
        b.post("/sign-in", {{"KH", "201899000001"}, {"code", out.code}}).location != "/me")
        return false;
    // The cookie and token are read after visiting /me, so they belong to the signed-in session;
    // an empty cookie counts as failure.
    b.get("/me");
    out.cookie = b.cookie();
    out.csrf = b.csrf();
    return !out.cookie.empty();
}

// Quotes s as a Lua string literal by escaping only double quotes and backslashes, e.g. a"b\c
// becomes "a\"b\\c"; every other byte, UTF-8 included, is copied as it is.
QByteArray luaString(const std::string& s)
{
    QByteArray out = "\"";
    for (char c : s)
        out += (c == '"' || c == '\\') ? QByteArray("\\") + c : QByteArray(1, c);
    return out + "\"";
}
} // namespace

// rounds is the number of alternating pairs per page and connection count, and the number of
// sign-in rounds.
std::vector<Figure> WebFigures::pages(int rounds)
{
    std::vector<Figure> figures;
    // Appends one skipped figure with the reason and returns everything gathered so far, so a
    // failure on the second page keeps the first page's figures.
    const auto skipped = [&figures](const QString& why) {
        Figure f{QStringLiteral("web front pages"), QStringLiteral("/s")};
        f.skipped = why;
        figures.push_back(f);
        return figures;
    };
    TestServer server(webSettings());
    if (!server.start() || !server.webPort())
        return skipped(QStringLiteral("the server did not start"));
    WebBrowser b(server.host(), server.webPort());
    SignedIn me;
    if (!registerOne(b, me))
        return skipped(QStringLiteral("registering and signing in through the pages failed"));
    // wrk sends a raw Cookie header and so needs the cookie's full name, while the browser's
    // setCookie below takes only the value.
    const std::string cookie = "__Host-talentreg=" + me.cookie;
    // nginx is given the certificate and key from the server's folder, so both sides are reached
    // over TLS at 127.0.0.1.
    const QString certificate = QDir(server.dir()).filePath(QStringLiteral("talentreg-web.crt"));
    const QString key = QDir(server.dir()).filePath(QStringLiteral("talentreg-web.key"));

    // name labels the figures, path is fetched from both servers, and script is the Lua lines put
    // in front of wrk's own script for that page.
    struct Page
    {
        const char* name;
        std::string path;
        QByteArray script;
    };
    // The start page needs no script; /me needs the session cookie on every request.
    const std::vector<Page> pages = {
        {"start page", "/", ""},
        {"signed-in 我的报名", "/me", "wrk.headers[\"Cookie\"] = " + luaString(cookie) + "\n"},
    };
    for (const Page& page : pages) {
        // The very bytes the server answers, as nginx's static file at the same path.
        WebBrowser fetcher(server.host(), server.webPort());
        // A fresh browser holding only the session cookie fetches the page, so nginx gets the
        // signed-in body.
        fetcher.setCookie(me.cookie);
        const auto answer = fetcher.get(page.path);
        // Any status but 200 ends the measuring with a skipped figure naming the page and the
        // status.
        if (answer.status != 200)
            return skipped(
                QStringLiteral("%1 answered %2").arg(QString::fromUtf8(page.name)).arg(answer.status));
        NginxServer nginx;
        QString error;
        // nginx serves answer.body at the same path, so the two URLs below differ only in port.
        if (!nginx.start(certificate, key, QString::fromStdString(page.path),
                         QByteArray::fromStdString(answer.body), &error))
            return skipped(error);
        const QString ours = QStringLiteral("https://127.0.0.1:%1%2")
                                 .arg(server.webPort())
                                 .arg(QString::fromStdString(page.path));
        const QString reference =
            QStringLiteral("https://127.0.0.1:%1%2").arg(nginx.port()).arg(QString::fromStdString(page.path));
        for (int connections : ConnectionCounts) {
            std::vector<double> rateOurs, rateNginx, p99Ours, p99Nginx;
            // error is per page: the first wrk failure stops these loops and also leaves the
            // remaining connection counts of the page skipped with the same message.
            for (int i = 0; i < rounds && error.isEmpty(); ++i) {
                for (int k = 0; k < 2 && error.isEmpty(); ++k) {
                    // Alternates which side runs first: round 0 runs ours then nginx, round 1 runs
                    // nginx then ours, so drift in the machine falls on both sides alike.
                    const bool isOurs = (i + k) % 2 == 0;
                    // Every answer must be 200. A failed run still pushes the Result's defaults of
                    // -1, but those values are then dropped because the figures are marked
                    // skipped.
                    const Wrk::Result r = Wrk::run(isOurs ? ours : reference, page.script, 200, connections,
                                                   LoadSeconds, &error);
                    (isOurs ? rateOurs : rateNginx).push_back(r.requestsPerSecond);
                    (isOurs ? p99Ours : p99Nginx).push_back(r.p99Ms);
                }
            }
            const QString label =
                QStringLiteral("web %1, %2 connections").arg(QString::fromUtf8(page.name)).arg(connections);
            Figure rate{label + QStringLiteral(", against nginx"), QStringLiteral("/s")};
            // The rate figure compares our median to nginx's against 0.5 with atMost false; the
            // p99 figure's target of 2 keeps Figure's default direction.
            rate.target = 0.5;
            rate.atMost = false;
            Figure p99{label + QStringLiteral(", p99"), QStringLiteral("ms")};
            p99.target = 2;
            if (!error.isEmpty()) {
                rate.skipped = p99.skipped = error;
            } else {
                rate.ours = median(rateOurs);
                rate.reference = median(rateNginx);
                p99.ours = median(p99Ours);
                p99.reference = median(p99Nginx);
            }
            figures.push_back(rate);
            figures.push_back(p99);
        }
    }

    // Sign-ins: the form posted again and again with the session that showed it; each one a new
    // session, so every answer is the redirect to 我的报名. Beside the start page's rate, at 64.
    const QByteArray signIn = "wrk.method = \"POST\"\n"
                              "wrk.body = " +
                              luaString("KH=201899000001&code=" + me.code + "&csrf=" + me.csrf) +
                              "\n"
                              "wrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n"
                              "wrk.headers[\"Cookie\"] = " +
                              luaString(cookie) + "\n";
    // Each round runs the sign-in load and then the start page at the same 64 connections, so the
    // report-only ratio sets sign-ins against the plain page rate of the same moment.
    std::vector<double> signRate, signP99, startRate;
    QString error;
    const QString signInUrl = QStringLiteral("https://127.0.0.1:%1/sign-in").arg(server.webPort());
    const QString startUrl = QStringLiteral("https://127.0.0.1:%1/").arg(server.webPort());
    for (int i = 0; i < rounds && error.isEmpty(); ++i) {
        // Every post must be answered with 303; the body carries the code and csrf token of the
        // session made by registerOne.
        const Wrk::Result s = Wrk::run(signInUrl, signIn, 303, 64, LoadSeconds, &error);
        signRate.push_back(s.requestsPerSecond);
        signP99.push_back(s.p99Ms);
        // The start page's run is skipped once the sign-in run has failed, so startRate can be
        // shorter than signRate; only the error branch below then uses them.
        if (error.isEmpty())
            startRate.push_back(Wrk::run(startUrl, "", 200, 64, LoadSeconds, &error).requestsPerSecond);
    }
    Figure sign{QStringLiteral("web sign-ins, 64 connections, against the start page"), QStringLiteral("/s")};
    sign.reportOnly = true;
    Figure signLatency{QStringLiteral("web sign-ins, 64 connections, p99"), QStringLiteral("ms")};
    signLatency.reportOnly = true;
    if (!error.isEmpty()) {
        sign.skipped = signLatency.skipped = error;
    } else {
        sign.ours = median(signRate);
        sign.reference = median(startRate);
        // The sign-in p99 has no reference value.
        signLatency.ours = median(signP99);
    }
    figures.push_back(sign);
    figures.push_back(signLatency);
    return figures;
}
