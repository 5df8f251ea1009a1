/*
 * Loads the web front over HTTPS with simulated candidates, as Boost.Asio coroutines using Beast
 * for HTTP. Shared holds the options, the TLS context and the counters that every coroutine
 * updates under one mutex. Browser keeps one connection, its cookie and the latest CSRF token per
 * candidate. journey registers and may sign in, and ticketJourney signs in and fetches the ticket
 * PDF. candidate wraps either one and records its end. Candidates are started by arrivals (a
 * rising rate) or closedLoop (fixed browsers). runPhase runs the io_context on threads under a
 * watchdog and collects a Result, and run chains a registration phase and a ticket phase.
 */
#include "bench/web/WebLoad.h"

#include <utility> // before Asio's coroutines, which need std::exchange

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {
// Time limit for each connect-and-handshake and for each request's write and read together.
constexpr int RequestSeconds = 30;

// Indexed by Page, so the order must match the enum.
const char* const PageNames[] = {"start",    "assets",        "consent", "consent-post",
                                 "identity", "identity-post", "subject", "subject-post",
                                 "contact",  "contact-post",  "check",   "submit",
                                 "sign-in",  "sign-in-post",  "me",      "ticket"};
// PageCount is not a page: it sizes the latency array and bounds the loop over pages.
enum Page
{
    Start,
    Assets,
    Consent,
    ConsentPost,
    Identity,
    IdentityPost,
    Subject,
    SubjectPost,
    Contact,
    ContactPost,
    Check,
    Submit,
    SignIn,
    SignInPost,
    Me,
    Ticket,
    PageCount
};

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double percentile(std::vector<float>& v, double p)
{
    if (v.empty())
        return 0;
    // Index floor(p·n) clamped to n-1: with 10 values p=0.99 gives 9, the largest, and p=0.5 gives
    // 5, the sixth smallest. nth_element reorders v in place.
    const std::size_t k = std::min(v.size() - 1, std::size_t(p * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

// Letters, digits and -_.~ stay as they are; every other byte, including each byte of UTF-8,
// becomes %XX in upper case, so a space becomes %20.
std::string percentEncoded(const std::string& s)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string form(const std::vector<std::pair<std::string, std::string>>& fields)
{
    // Joined with "&": {a,1},{b,"x y"} gives "a=1&b=x%20y".
    std::string body;
    for (const auto& [k, v] : fields)
        body += (body.empty() ? "" : "&") + percentEncoded(k) + "=" + percentEncoded(v);
    return body;
}

std::string between(const std::string& text, const std::string& before, char end)
{
    // Text after the first occurrence of before, up to end. It is empty when before is absent, and
    // when end is absent, npos minus from makes substr take the rest.
    const std::size_t at = text.find(before);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + before.size();
    return text.substr(from, text.find(end, from) - from);
}

// What every candidate of the run shares, and what they tell.
struct Shared
{
    const WebLoad::Options& options;
    net::ssl::context tls{net::ssl::context::tls_client};
    tcp::endpoint target;

    std::mutex mutex;
    // One vector per Page, appended under mutex.
    std::array<std::vector<float>, PageCount> latencies; // milliseconds
    std::map<std::string, int> errors;
    // Indexed by whole seconds since began, and grown by count.
    std::vector<int> arrivals, completions; // per second of the run
    int registered = 0;
    int journeys = 0;
    int peakInFlight = 0;
    double queuedSeconds = 0;
    Clock::time_point began = Clock::now();
    // Atomic because the arrival loop reads it without the mutex.
    std::atomic<int> inFlight = 0;
    // Set by the watchdog at the time limit; the loops check it before each new candidate or try.
    std::atomic<bool> stopping = false;
    // A ticket run: where the registrations' codes go, and, in its second phase, whose tickets.
    std::vector<WebLoad::Code>* keep = nullptr;
    const std::vector<WebLoad::Code>* tickets = nullptr;
    int busy = 0;
    int servedAfterBusy = 0;

    explicit Shared(const WebLoad::Options& o) : options(o) {}

    int second() const { return int(seconds(Clock::now() - began)); }
    // Grows v so that index at exists. Callers hold mutex.
    void count(std::vector<int>& v, int at)
    {
        if (at >= int(v.size()))
            v.resize(std::size_t(at) + 1);
        ++v[std::size_t(at)];
    }
    // Takes mutex itself, so it must not be called while holding it.
    void error(const std::string& what)
    {
        std::lock_guard lock(mutex);
        ++errors[what];
    }
};

// A candidate's browser: one kept TLS connection from an address of its own, its cookie jar and the
// token of the last page.
class Browser
{
public:
    Browser(Shared& shared, net::any_io_executor executor, int serial)
        : m_shared(shared), m_executor(std::move(executor)), m_serial(serial)
    {
    }

    struct Answer
    {
        unsigned status = 0;
        std::string body;
        std::string location;
        std::string retryAfter;
    };

    // At most two attempts. Connects lazily, sends the session cookie, and adds the form type,
    // Origin and body for POST. Latency is recorded only once a response has been read. A
    // Set-Cookie with Max-Age=0 clears the cookie, and any other Set-Cookie replaces it. The
    // stream is dropped when the response does not keep the connection alive. On failure it
    // records an error and returns nullopt.
    net::awaitable<std::optional<Answer>> request(Page page, http::verb verb, const std::string& path,
                                                  const std::string& body = {})
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                if (!m_stream)
                    co_await connect();
                http::request<http::string_body> req{verb, path, 11};
                req.set(http::field::host,
                        m_shared.options.host + ":" + std::to_string(m_shared.options.port));
                req.set(http::field::user_agent, "talentreg-bench");
                if (!m_cookie.empty())
                    req.set(http::field::cookie, "__Host-talentreg=" + m_cookie);
                if (verb == http::verb::post) {
                    req.set(http::field::content_type, "application/x-www-form-urlencoded");
                    req.set("Origin",
                            "https://" + m_shared.options.host + ":" + std::to_string(m_shared.options.port));
                    req.body() = body;
                    req.prepare_payload();
                }
                req.keep_alive(true);
                const auto started = Clock::now();
                beast::get_lowest_layer(*m_stream).expires_after(std::chrono::seconds(RequestSeconds));
                co_await http::async_write(*m_stream, req, net::use_awaitable);
                http::response<http::string_body> res;
                co_await http::async_read(*m_stream, m_buffer, res, net::use_awaitable);
                const float ms = float(seconds(Clock::now() - started) * 1000);
                {
                    std::lock_guard lock(m_shared.mutex);
                    m_shared.latencies[page].push_back(ms);
                }
                for (auto it = res.find(http::field::set_cookie);
                     it != res.end() && it->name() == http::field::set_cookie; ++it) {
                    const std::string value(it->value());
                    if (value.rfind("__Host-talentreg=", 0) != 0)
                        continue;
                    m_cookie = value.find("Max-Age=0") != std::string::npos
                                   ? std::string()
                                   : between(value, "__Host-talentreg=", ';');
                }
                Answer a{res.result_int(), std::move(res.body()), std::string(res[http::field::location]),
                         std::string(res[http::field::retry_after])};
                // A page without a token leaves the previous one in place.
                const std::string token = between(a.body, "name=\"csrf\" value=\"", '"');
                if (!token.empty())
                    m_csrf = token;
                if (!res.keep_alive())
                    m_stream.reset();
                co_return a;
            } catch (const std::exception& e) {
                // A kept connection the other end had closed meanwhile: a browser opens another and
                // sends the request again, but only when nothing of it can have been taken.
                const bool stale = attempt == 0 && m_used && verb == http::verb::get;
                m_stream.reset();
                m_buffer.clear();
                if (!stale) {
                    m_shared.error(std::string(PageNames[page]) + ": " + e.what());
                    co_return std::nullopt;
                }
            }
        }
        co_return std::nullopt;
    }

    // For POST the current CSRF token is appended as the last form field. A status other than the
    // expected one counts as an error, and only a matching status marks the connection as used.
    net::awaitable<bool> expect(Page page, http::verb verb, const std::string& path, unsigned status,
                                const std::vector<std::pair<std::string, std::string>>& fields = {},
                                Answer* out = nullptr)
    {
        std::string body;
        if (verb == http::verb::post) {
            auto all = fields;
            all.emplace_back("csrf", m_csrf);
            body = form(all);
        }
        auto a = co_await request(page, verb, path, body);
        if (!a)
            co_return false;
        if (a->status != status) {
            m_shared.error(std::string(PageNames[page]) + ": status " + std::to_string(a->status));
            co_return false;
        }
        m_used = true;
        if (out)
            *out = std::move(*a);
        co_return true;
    }

    void close() { m_stream.reset(); }

private:
    net::awaitable<void> connect()
    {
        m_stream = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(net::make_strand(m_executor),
                                                                          m_shared.tls);
        auto& socket = beast::get_lowest_layer(*m_stream).socket();
        socket.open(tcp::v4());
        // Each candidate from an address of its own on 127.0.0.0/8, as the proxy sees candidates.
        const int s = m_serial;
        const auto source = net::ip::make_address_v4(
            std::array<unsigned char, 4>{127, (unsigned char)(s / 62500 % 250 + 1),
                                         (unsigned char)(s / 250 % 250 + 1), (unsigned char)(s % 250 + 1)});
        socket.set_option(tcp::socket::reuse_address(true));
        socket.bind(tcp::endpoint(source, 0));
        socket.set_option(tcp::no_delay(true));
        SSL* ssl = m_stream->native_handle();
        const std::string& host = m_shared.options.host;
        boost::system::error_code ec;
        // A host name is sent as SNI and checked against the certificate's names; an IP literal is
        // checked against its IP addresses instead.
        if (net::ip::make_address(host, ec); ec) {
            SSL_set_tlsext_host_name(ssl, host.c_str());
            SSL_set1_host(ssl, host.c_str());
        } else {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
        }
        beast::get_lowest_layer(*m_stream).expires_after(std::chrono::seconds(RequestSeconds));
        co_await beast::get_lowest_layer(*m_stream).async_connect(m_shared.target, net::use_awaitable);
        co_await m_stream->async_handshake(net::ssl::stream_base::client, net::use_awaitable);
        // A fresh connection starts unused, so a failure before its first expected answer is not
        // retried.
        m_buffer.clear();
        m_used = false;
    }

    Shared& m_shared;
    net::any_io_executor m_executor;
    int m_serial;
    std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> m_stream;
    beast::flat_buffer m_buffer;
    std::string m_cookie;
    std::string m_csrf;
    bool m_used = false;
};

std::string examNumber(int serial)
{
    char kh[16];
    // "2019" followed by the serial modulo 10^8 in eight zero-padded digits: 42 gives
    // "201900000042".
    std::snprintf(kh, sizeof kh, "2019%08d", serial % 100000000);
    return kh;
}

// A valid identity number per serial: the check character as GB 11643 computes it.
std::string identityNumber(int serial)
{
    char body[24];
    // The serial modulo 1000 becomes the last three of the 17 digits. The remainder of their
    // weighted sum modulo 11 picks the check character from the string.
    std::snprintf(body, sizeof body, "11010520030115%03d", serial % 1000);
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += (body[i] - '0') * weights[i];
    return std::string(body) + "10X98765432"[sum % 11];
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Where each step goes and what its form holds (outside the coroutines: GCC 12 cannot take
// initialiser lists of string literals inside them).
struct Step
{
    Page page;
    http::verb verb;
    std::string path;
    unsigned status;
    Fields fields;
};

// Submit comes last, and its 200 page is the answer journey reads the access code from.
std::vector<Step> registrationSteps(int serial)
{
    using V = http::verb;
    return {
        {Start, V::get, "/", 200, {}},
        {Assets, V::get, "/assets/site.css", 200, {}},
        {Assets, V::get, "/assets/site.js", 200, {}},
        {Consent, V::get, "/consent", 200, {}},
        {ConsentPost, V::post, "/consent", 303, {{"candidate", "yes"}, {"guardian", "yes"}}},
        {Identity, V::get, "/register/identity", 200, {}},
        {IdentityPost,
         V::post,
         "/register/identity",
         303,
         {{"KH", examNumber(serial)},
          {"studentname", "王子涵"},
          {"sfz", identityNumber(serial)},
          {"website", ""}}},
        {Subject, V::get, "/register/subject", 200, {}},
        {SubjectPost,
         V::post,
         "/register/subject",
         303,
         {{"zhuanye", std::to_string(serial % 10 + 1)}, {"website", ""}}},
        {Contact, V::get, "/register/contact", 200, {}},
        {ContactPost,
         V::post,
         "/register/contact",
         303,
         {{"school", "城南中学"}, {"tel", "13800138000"}, {"addr", "城关区人民路1号"}, {"website", ""}}},
        {Check, V::get, "/register/check", 200, {}},
        {Submit, V::post, "/register/submit", 200, {{"website", ""}}},
    };
}

std::vector<Step> signInSteps(int serial, const std::string& code)
{
    using V = http::verb;
    return {
        {SignIn, V::get, "/sign-in", 200, {}},
        {SignInPost, V::post, "/sign-in", 303, {{"KH", examNumber(serial)}, {"code", code}}},
        {Me, V::get, "/me", 200, {}},
    };
}

const std::string CodeBefore = "id=\"access-code\">";

// One candidate's way through the web front; true when every step was answered as it should be.
net::awaitable<bool> journey(Shared& shared, int serial, bool signIn)
{
    Browser b(shared, co_await net::this_coro::executor, serial);
    Browser::Answer done;
    for (const Step& s : registrationSteps(serial)) {
        if (!co_await b.expect(s.page, s.verb, s.path, s.status, s.fields, &done))
            co_return false;
    }
    // The code runs up to the next "<" and must be exactly 11 characters long.
    const std::string code = between(done.body, CodeBefore, '<');
    if (code.size() != 11) {
        shared.error("submit: no code on the page");
        co_return false;
    }
    {
        std::lock_guard lock(shared.mutex);
        ++shared.registered;
        // keep is set only during a ticket run's registration phase.
        if (shared.keep)
            shared.keep->push_back({serial, code});
    }
    if (!signIn)
        co_return true;
    // Back later, as every candidate comes back: a sign-in and their page.
    for (const Step& s : signInSteps(serial, code)) {
        if (!co_await b.expect(s.page, s.verb, s.path, s.status, s.fields))
            co_return false;
    }
    b.close();
    co_return true;
}

// A registered candidate back on the first print morning: sign-in, then the ticket. A 503 with
// Retry-After is asked again after that many seconds (the server's render limit); anything else
// but a PDF ends the journey.
net::awaitable<bool> ticketJourney(Shared& shared, int serial, const std::string& code)
{
    Browser b(shared, co_await net::this_coro::executor, serial);
    for (const Step& s : signInSteps(serial, code)) {
        if (!co_await b.expect(s.page, s.verb, s.path, s.status, s.fields))
            co_return false;
    }
    net::steady_timer timer(co_await net::this_coro::executor);
    bool waited = false;
    // Up to 30 requests, cut short once stopping is set.
    for (int attempt = 0; attempt < 30 && !shared.stopping; ++attempt) {
        auto a = co_await b.request(Ticket, http::verb::get, "/me/ticket.pdf");
        if (!a)
            co_return false;
        // Success needs both status 200 and a body that begins with "%PDF-".
        if (a->status == 200 && a->body.rfind("%PDF-", 0) == 0) {
            std::lock_guard lock(shared.mutex);
            if (waited)
                ++shared.servedAfterBusy;
            co_return true;
        }
        const int after = std::atoi(a->retryAfter.c_str());
        // atoi gives 0 for a missing or non-numeric header, so Retry-After must be 1 to 120
        // seconds.
        if (a->status != 503 || after <= 0 || after > 120) {
            shared.error("ticket: status " + std::to_string(a->status) +
                         (a->status == 503 ? " without a usable Retry-After" : ""));
            co_return false;
        }
        {
            std::lock_guard lock(shared.mutex);
            // busy counts every 503 answer; servedAfterBusy counts each candidate that got its PDF
            // after at least one 503.
            ++shared.busy;
        }
        waited = true;
        timer.expires_after(std::chrono::seconds(after));
        co_await timer.async_wait(net::use_awaitable);
    }
    shared.error("ticket: still refused after 30 tries");
    co_return false;
}

// In the ticket phase serial is an index into tickets, and the candidate's own serial and code
// come from there. journeys counts every candidate that ends, completions only successful ones,
// and inFlight is decremented last.
net::awaitable<void> candidate(Shared& shared, int serial)
{
    bool ok = false;
    if (shared.tickets) {
        const WebLoad::Code& c = (*shared.tickets)[std::size_t(serial)];
        ok = co_await ticketJourney(shared, c.serial, c.code);
    } else {
        ok = co_await journey(shared, serial, shared.options.signIn);
    }
    std::lock_guard lock(shared.mutex);
    ++shared.journeys;
    if (ok)
        shared.count(shared.completions, shared.second());
    --shared.inFlight;
}

// Arrivals at a rate that rises linearly from rateFrom to rateTo over the run's candidates; at most
// maxInFlight journeys at once, later arrivals wait at the door (their wait is reported apart).
net::awaitable<void> arrivals(Shared& shared)
{
    const WebLoad::Options& o = shared.options;
    const double r0 = o.rateFrom, r1 = o.rateTo;
    // A rate rising linearly from r0 to r1 averages (r0+r1)/2, so N candidates take 2N/(r0+r1)
    // seconds. a is half the rate's slope, so r0·t + a·t² have arrived by time t.
    const double duration = 2.0 * o.candidates / (r0 + r1);
    const double a = (r1 - r0) / (2 * duration);
    net::steady_timer timer(co_await net::this_coro::executor);
    for (int i = 0; i < o.candidates && !shared.stopping; ++i) {
        // Solves r0·t + a·t² = i for t, or uses i/r0 for a flat rate. With r0=10, r1=30 and N=200:
        // duration is 10 s and a=1, and i=200 gives t=(-10+√900)/2=10.
        const double t = a > 1e-12 ? (-r0 + std::sqrt(r0 * r0 + 4 * a * i)) / (2 * a) : i / r0;
        const auto due =
            shared.began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t));
        timer.expires_at(due);
        co_await timer.async_wait(net::use_awaitable);
        // Polls every 1 ms while maxInFlight journeys are running.
        while (shared.inFlight >= o.maxInFlight && !shared.stopping) {
            timer.expires_after(std::chrono::milliseconds(1));
            co_await timer.async_wait(net::use_awaitable);
        }
        {
            std::lock_guard lock(shared.mutex);
            // Time past the due moment at admission, so the wait at the door is measured.
            shared.queuedSeconds += std::max(0.0, seconds(Clock::now() - due));
            shared.count(shared.arrivals, shared.second());
            // The +1 counts this candidate, since inFlight is incremented only afterwards.
            shared.peakInFlight = std::max(shared.peakInFlight, shared.inFlight + 1);
        }
        ++shared.inFlight;
        // A ticket run's second phase goes through its registered candidates by index.
        net::co_spawn(net::make_strand(timer.get_executor()),
                      candidate(shared, shared.tickets ? i : o.firstSerial + i), net::detached);
    }
}

// `browsers` at once, each registering one candidate after the other.
net::awaitable<void> closedLoop(Shared& shared, int browser)
{
    const WebLoad::Options& o = shared.options;
    // Browser b takes the serials firstSerial + b·each + k: with each=5, browser 2 gets
    // firstSerial+10 to +14. inFlight is raised here because candidate lowers it.
    for (int k = 0; k < o.each && !shared.stopping; ++k) {
        ++shared.inFlight;
        co_await candidate(shared, o.firstSerial + browser * o.each + k);
    }
}
} // namespace

WebLoad::Result WebLoad::run(const Options& options)
{
    if (!options.tickets)
        return runPhase(options, nullptr, nullptr);
    // First the candidates, registered by 64 browsers one after the other; then their tickets.
    Options registration = options;
    registration.tickets = false;
    registration.signIn = false;
    // each rounds up: 100 candidates give 2 each, so 128 registrations are made.
    registration.browsers = 64;
    registration.each = (options.candidates + 63) / 64;
    std::vector<Code> codes;
    const Result registered = runPhase(registration, &codes, nullptr);
    Options tickets = options;
    // browsers=0 selects the arrival schedule, and candidates becomes the number of codes kept, so
    // failed registrations get no ticket journey.
    tickets.browsers = 0;
    tickets.candidates = int(codes.size());
    Result r = runPhase(tickets, nullptr, &codes);
    r.registered = registered.registered;
    r.registrationSeconds = registered.seconds;
    // Registration errors are merged under a "registration " prefix.
    for (const auto& [what, n] : registered.errors)
        r.errors["registration " + what] += n;
    return r;
}

WebLoad::Result WebLoad::runPhase(const Options& options, std::vector<Code>* keep,
                                  const std::vector<Code>* tickets)
{
    Shared shared(options);
    shared.keep = keep;
    shared.tickets = tickets;
    // The server is verified against caFile. The connection goes to connectTo, while host is used
    // only for the Host header, Origin and certificate checks.
    shared.tls.set_verify_mode(net::ssl::verify_peer);
    shared.tls.load_verify_file(options.caFile);
    shared.target = tcp::endpoint(net::ip::make_address(options.connectTo), options.port);

    net::io_context ioc;
    // The work guard keeps run() from returning when no work is queued, so the threads end only
    // when the watchdog calls ioc.stop().
    auto work = net::make_work_guard(ioc);
    shared.began = Clock::now();
    if (options.browsers > 0) {
        for (int b = 0; b < options.browsers; ++b)
            net::co_spawn(net::make_strand(ioc), closedLoop(shared, b), net::detached);
    } else {
        net::co_spawn(net::make_strand(ioc), arrivals(shared), net::detached);
    }
    // Bounded: when every journey has ended, or at the time limit, whichever comes first.
    std::thread watchdog([&] {
        // Journeys expected: browsers × each in the closed loop, otherwise candidates.
        const int total = options.browsers > 0 ? options.browsers * options.each : options.candidates;
        while (true) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard lock(shared.mutex);
            if (shared.journeys >= total)
                break;
            if (seconds(Clock::now() - shared.began) > options.timeLimitSeconds) {
                shared.stopping = true;
                // Every journey not yet ended counts as one time-limit error.
                shared.errors["stopped at the time limit"] += total - shared.journeys;
                break;
            }
        }
        ioc.stop();
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < options.threads; ++i)
        threads.emplace_back([&] { ioc.run(); });
    for (auto& t : threads)
        t.join();
    watchdog.join();

    Result r;
    r.seconds = seconds(Clock::now() - shared.began);
    r.registered = shared.registered;
    r.journeys = shared.journeys;
    r.completions = shared.completions;
    r.arrivals = shared.arrivals;
    r.peakInFlight = shared.peakInFlight;
    r.queuedSeconds = shared.queuedSeconds;
    r.errors = shared.errors;
    r.busy = shared.busy;
    r.servedAfterBusy = shared.servedAfterBusy;
    // Pages with no samples are left out; the rest report their count, median and 99th percentile.
    for (int p = 0; p < PageCount; ++p) {
        auto& v = shared.latencies[std::size_t(p)];
        if (v.empty())
            continue;
        r.pages.push_back({PageNames[p], int(v.size()), percentile(v, 0.5), percentile(v, 0.99)});
    }
    return r;
}

double WebLoad::Result::sustained(int windowSeconds) const
{
    // The best run of completions over a window: what the servers kept up with.
    double best = 0;
    // Slides a window over the per-second completions and keeps the best average: {2,5,7,3} with a
    // window of 2 gives sums 7, 12 and 10, so 6.0.
    for (std::size_t i = 0; i + std::size_t(windowSeconds) <= completions.size(); ++i) {
        int sum = 0;
        for (int k = 0; k < windowSeconds; ++k)
            sum += completions[i + std::size_t(k)];
        best = std::max(best, double(sum) / windowSeconds);
    }
    // A run shorter than the window falls back to registered divided by the run's seconds.
    if (completions.size() < std::size_t(windowSeconds) && seconds > 0)
        best = registered / seconds;
    return best;
}
