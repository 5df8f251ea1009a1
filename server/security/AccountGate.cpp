#include "server/security/AccountGate.h"

#include "server/security/Account.h"
#include "server/security/AccountCheck.h"
#include "server/security/Authenticator.h"
#include "server/security/BasicCredentials.h"
#include "server/security/LoginThrottle.h"
#include "server/security/PasswordChecks.h"

#include <QHostAddress>
#include <QString>

#include <sodium.h>

#include <chrono>
#include <cstdio>

namespace {
HttpResponse unauthorised()
{
    HttpResponse r = HttpResponse::error(401, "用户名或密码错误");
    r.setHeader("WWW-Authenticate", "Basic realm=\"talentreg\", charset=\"UTF-8\"");
    return r;
}

HttpResponse throttled(qint64 waitMs)
{
    const qint64 seconds = (waitMs + 999) / 1000;
    HttpResponse r = HttpResponse::error(
        429, QStringLiteral("用户名或密码错误的次数过多，请在 %1 秒后再试").arg(seconds).toStdString());
    r.setHeader("Retry-After", std::to_string(seconds));
    return r;
}

HttpResponse forbidden(Access needed)
{
    return HttpResponse::error(403, needed == Access::Admin ? "只有管理员账号才能管理教职员账号"
                                                            : "此账号不是教职员账号，不能使用这项功能");
}

// One line per refused account for the administrator: where from and which name, never the
// password (the name alone is safe to show: it is the account's, not a secret).
void logRefusal(const std::string& address, const std::optional<std::string>& user)
{
    const QString from = QString::fromStdString(address);
    const QString line = user ? QStringLiteral("talentreg-server：拒绝了来自 %1 的账号“%2”：用户名或密码错误")
                                    .arg(from, BasicCredentials::printable(*user))
                              : QStringLiteral("talentreg-server：拒绝了来自 %1 的请求：没有账号").arg(from);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// No room for a check: come back in that many seconds.
int retryAfter(PasswordChecks::Refusal why)
{
    return why == PasswordChecks::Refusal::NameFull ? 5 : 2;
}

HttpResponse busy(PasswordChecks::Refusal why)
{
    HttpResponse r = why == PasswordChecks::Refusal::NameFull
                         ? HttpResponse::error(429, "此账号正在被反复尝试登录，请稍后再试")
                         : HttpResponse::error(503, "服务器正忙于检查密码，请稍后再试");
    r.setHeader("Retry-After", std::to_string(retryAfter(why)));
    return r;
}

Access accessOf(const Identity& who)
{
    if (!who.isStaff())
        return Access::Account;
    return who.admin ? Access::Admin : Access::Staff;
}
} // namespace

AccountGate::AccountGate(Authenticator& accounts, PasswordChecks& checks)
    : m_accounts(accounts), m_checks(checks)
{
    Account::initialiseCrypto();
    randombytes_buf(m_key.data(), m_key.size());
}

AccountGate::~AccountGate() = default;

void AccountGate::setThrottle(LoginThrottle* throttle, bool keyOnForwardedFor)
{
    m_throttle = throttle;
    m_keyOnForwardedFor = keyOnForwardedFor;
}

std::string AccountGate::clientAddress(const HttpRequest& request) const
{
    if (!m_keyOnForwardedFor || !QHostAddress(QString::fromStdString(request.peer)).isLoopback())
        return request.peer;
    // The proxy appends the address it saw; anything before it came from the client.
    std::string forwarded;
    for (auto [it, end] = request.headers.equal_range("X-Forwarded-For"); it != end; ++it)
        forwarded = it->second;
    const std::size_t comma = forwarded.rfind(',');
    const std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
    const QString address = QString::fromStdString(last).trimmed();
    return QHostAddress(address).isNull() ? request.peer : address.toStdString();
}

std::optional<HttpResponse> AccountGate::screenPeer(const HttpRequest& head)
{
    if (m_throttle) {
        if (const qint64 waitMs = m_throttle->blockedForMs(clientAddress(head)))
            return throttled(waitMs);
    }
    return std::nullopt;
}

void AccountGate::tellToWait(const std::string& address, PasswordChecks::Refusal why)
{
    const Postponed::Clock::time_point now = Postponed::Clock::now();
    std::lock_guard lock(m_mutex);
    if (m_toldToWait.size() >= MaxToldToWait) {
        std::erase_if(m_toldToWait, [now](const auto& item) { return item.second.until <= now; });
        if (m_toldToWait.size() >= MaxToldToWait)
            m_toldToWait.clear(); // a flood from that many addresses: they are told once more
    }
    m_toldToWait[LoginThrottle::keyOf(address)] = {now + std::chrono::seconds(retryAfter(why)), why};
}

std::optional<AccountGate::Wait> AccountGate::toldToWait(const std::string& address)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_toldToWait.find(LoginThrottle::keyOf(address));
    if (it == m_toldToWait.end())
        return std::nullopt;
    if (it->second.until > Postponed::Clock::now())
        return it->second;
    m_toldToWait.erase(it);
    return std::nullopt;
}

void AccountGate::stop()
{
    m_postponed.stop();
}

AccountGate::Key AccountGate::keyOf(const BasicCredentials& offered) const
{
    Key out{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, m_key.data(), m_key.size(), out.size());
    const unsigned long long userLength = offered.user.size();
    // The length prefix keeps "ab"+"c" apart from "a"+"bc".
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&userLength), sizeof userLength);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(offered.user.data()),
                              offered.user.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(offered.password.data()),
                              offered.password.size());
    crypto_generichash_final(&state, out.data(), out.size());
    return out;
}

void AccountGate::finish(const Waiter& waiter, const std::optional<std::string>& user,
                         const std::optional<Identity>& who, bool logged)
{
    if (!who) {
        if (!logged)
            logRefusal(waiter.address, user);
        return waiter.done(Admission::refuse(unauthorised()));
    }
    const Caller caller{who->name, accessOf(*who)};
    if (!caller.mayCall(waiter.access))
        return waiter.done(Admission::refuse(forbidden(waiter.access)));
    waiter.done(Admission::admit(caller));
}

void AccountGate::complete(const Key& key, const std::string& user, const std::optional<Identity>& who,
                           const std::function<void()>& count)
{
    std::shared_ptr<Shared> shared;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_underWay.find(key);
        if (it != m_underWay.end()) {
            shared = it->second;
            m_underWay.erase(it);
        }
    }
    // Refusals are logged before the failure is counted, so that a block's line follows the
    // refusal that caused it.
    if (shared && !who) {
        for (const Waiter& w : shared->waiters)
            logRefusal(w.address, user);
    }
    count();
    if (!shared)
        return;
    for (const Waiter& w : shared->waiters) {
        // The check was counted for the address that made it; the others that shared it only
        // forget their own failures of this name when it was right.
        if (who && m_throttle)
            m_throttle->recordSuccess(w.address, user);
        finish(w, user, who, true);
    }
}

void AccountGate::refuseAll(const Key& key, const std::function<HttpResponse(const Waiter&)>& answer)
{
    std::shared_ptr<Shared> shared;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_underWay.find(key);
        if (it == m_underWay.end())
            return;
        shared = it->second;
        m_underWay.erase(it);
    }
    for (const Waiter& w : shared->waiters)
        w.done(Admission::refuse(answer(w)));
}

void AccountGate::admit(const HttpRequest& head, Access access, Done done)
{
    if (access == Access::Anyone)
        return done(Admission::admit(Caller{}));
    Waiter waiter{clientAddress(head), access, std::move(done)};
    // Told to come back later and back sooner: the same answer, when that time has come, and
    // without its account looked up, so that hammering on costs the client time, not the server.
    if (const std::optional<Wait> wait = toldToWait(waiter.address)) {
        return m_postponed.at(wait->until, [done = std::move(waiter.done), why = wait->why] {
            done(Admission::refuse(busy(why)));
        });
    }
    const std::optional<BasicCredentials> offered = BasicCredentials::of(head);
    if (!offered) {
        if (m_throttle)
            m_throttle->recordFailure(waiter.address);
        return finish(waiter, std::nullopt, std::nullopt, false);
    }
    // The account as the database holds it now; verified lately, it is known without hashing.
    const std::shared_ptr<AccountCheck> check = m_accounts.checkFor(offered->user);
    if (std::optional<Identity> who = check->recall(offered->user, offered->password)) {
        if (m_throttle)
            m_throttle->recordSuccess(waiter.address, offered->user);
        return finish(waiter, offered->user, who, false);
    }

    // The same name and password under way already: the answer is shared, the guess counted once.
    const Key key = keyOf(*offered);
    const auto join = [this, &key, &waiter]() {
        std::lock_guard lock(m_mutex);
        const auto it = m_underWay.find(key);
        if (it == m_underWay.end())
            return false;
        it->second->waiters.push_back(std::move(waiter));
        return true;
    };
    if (join())
        return;
    // Checked and counted in one step, so that parallel guesses get no more through than the
    // address's failures allow.
    if (m_throttle) {
        if (const qint64 waitMs = m_throttle->begin(waiter.address))
            return waiter.done(Admission::refuse(throttled(waitMs)));
    }
    const std::string address = waiter.address;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_underWay.find(key);
        if (it != m_underWay.end()) {
            // Begun meanwhile by another request: share it, and give the reservation back.
            it->second->waiters.push_back(std::move(waiter));
            if (m_throttle)
                m_throttle->cancel(address);
            return;
        }
        auto shared = std::make_shared<Shared>();
        shared->waiters.push_back(std::move(waiter));
        m_underWay.emplace(key, std::move(shared));
    }
    const bool clean = !m_throttle || !m_throttle->hasFailed(address, offered->user);
    m_checks.submit(
        offered->user, clean,
        [this, key, check, offered = *offered, address] {
            std::optional<Identity> who;
            bool answered = true;
            try {
                // Verified meanwhile by a check that went before (the candidate computers start
                // together): no hash needed.
                who = check->recall(offered.user, offered.password);
                if (!who)
                    who = check->verify(offered.user, offered.password);
            } catch (...) {
                answered = false;
            }
            if (!answered) {
                if (m_throttle)
                    m_throttle->cancel(address);
                return refuseAll(key, [](const Waiter&) {
                    return HttpResponse::error(500, "服务器内部错误，请稍后再试");
                });
            }
            complete(key, offered.user, who, [this, &address, &offered, &who] {
                if (m_throttle)
                    m_throttle->end(address, offered.user, !who);
            });
        },
        [this, key, address](PasswordChecks::Refusal why) {
            if (m_throttle)
                m_throttle->cancel(address);
            refuseAll(key, [this, why](const Waiter& w) {
                tellToWait(w.address, why);
                return busy(why);
            });
        });
}
