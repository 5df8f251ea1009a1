#include "server/security/AccountGate.h"

#include "server/security/Authenticator.h"
#include "server/security/BasicCredentials.h"
#include "server/security/LoginThrottle.h"

#include <QHostAddress>
#include <QString>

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

HttpResponse forbidden()
{
    return HttpResponse::error(403, "此账号不是教职员账号，不能使用这项功能");
}

// What the client sent, made safe for one log line: no control characters, bounded length.
QString printable(const QString& text)
{
    constexpr qsizetype MaxChars = 64;
    QString out;
    for (const QChar c : text.left(MaxChars))
        out += c.isPrint() ? c : QChar(u'?');
    if (text.size() > MaxChars)
        out += QStringLiteral("…");
    return out;
}

// One line per refused account for the administrator: where from and which name, never the
// password (the name alone is safe to show: it is the account's, not a secret).
void logRefusal(const std::string& address, const std::optional<BasicCredentials>& offered)
{
    const QString from = QString::fromStdString(address);
    const QString line = offered
                             ? QStringLiteral("talentreg-server：拒绝了来自 %1 的账号“%2”：用户名或密码错误")
                                   .arg(from, printable(QString::fromStdString(offered->user)))
                             : QStringLiteral("talentreg-server：拒绝了来自 %1 的请求：没有账号").arg(from);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

Access accessOf(const Identity& who)
{
    return who.isStaff() ? Access::Staff : Access::Account;
}
} // namespace

AccountGate::AccountGate(Authenticator& accounts) : m_accounts(accounts) {}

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

void AccountGate::admit(const HttpRequest& head, Access access, Done done)
{
    if (access == Access::Anyone)
        return done(Admission::admit(Caller{}));
    const std::string address = clientAddress(head);
    const std::optional<BasicCredentials> offered = BasicCredentials::of(head);
    const std::optional<Identity> who =
        offered ? m_accounts.authenticate(offered->user, offered->password) : std::nullopt;
    if (!who) {
        logRefusal(address, offered);
        if (m_throttle)
            m_throttle->recordFailure(address);
        return done(Admission::refuse(unauthorised()));
    }
    if (m_throttle)
        m_throttle->recordSuccess(address);
    const Caller caller{who->name, accessOf(*who)};
    if (!caller.mayCall(access))
        return done(Admission::refuse(forbidden()));
    done(Admission::admit(caller));
}
