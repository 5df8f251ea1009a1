#pragma once

#include "server/http/CallerGate.h"
#include "server/security/PasswordChecks.h"
#include "server/security/Postponed.h"

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class Authenticator;
class LoginThrottle;
struct BasicCredentials;
struct Identity;

// The gate of the listener the candidate computers and the staff console call: each request's
// Basic account, decoded and checked once, against the accounts of the database. An account
// verified lately is recognised at once; any other is checked by PasswordChecks, off the
// workers, and a check of the same name and password already under way is shared rather than
// made again. Wrong accounts are counted by the throttle, which refuses a blocked address before
// anything else is looked at. A missing or wrong account is 401 with WWW-Authenticate, an account
// without the access a route needs 403, no room for a check 503 with Retry-After.
class AccountGate : public CallerGate
{
public:
    // checks: where the slow checks run; it must outlive the gate's requests.
    AccountGate(Authenticator& accounts, PasswordChecks& checks);
    ~AccountGate() override;

    // Counts wrong accounts per client address and user name, and refuses a blocked address
    // with 429 before its account is looked at. With keyOnForwardedFor, a request from a
    // loopback peer (a proxy on this computer) is counted under the last address of its
    // X-Forwarded-For.
    void setThrottle(LoginThrottle* throttle, bool keyOnForwardedFor = false);

    std::optional<HttpResponse> screenPeer(const HttpRequest& head) override;
    void admit(const HttpRequest& head, Access access, Done done) override;
    // Answers what it holds back, now; before the server that it answers into goes.
    void stop();

private:
    // One request waiting for a check.
    struct Waiter
    {
        std::string address;
        Access access;
        Done done;
    };
    struct Shared
    {
        std::vector<Waiter> waiters;
    };
    using Key = std::array<unsigned char, 32>;

    std::string clientAddress(const HttpRequest& request) const;
    Key keyOf(const BasicCredentials& offered) const;
    // logged: the refusal's line is written already.
    void finish(const Waiter& waiter, const std::optional<std::string>& user,
                const std::optional<Identity>& who, bool logged);
    // Answers every request waiting for the check; count counts it, between the refusals' lines
    // and the answers.
    void complete(const Key& key, const std::string& user, const std::optional<Identity>& who,
                  const std::function<void()>& count);
    void refuseAll(const Key& key, const std::function<HttpResponse(const Waiter&)>& answer);
    struct Wait
    {
        std::chrono::steady_clock::time_point until;
        PasswordChecks::Refusal why;
    };
    // No room for the address's check: until its Retry-After has passed, a request of it is told
    // so again, then.
    void tellToWait(const std::string& address, PasswordChecks::Refusal why);
    std::optional<Wait> toldToWait(const std::string& address);

    Authenticator& m_accounts;
    PasswordChecks& m_checks;
    LoginThrottle* m_throttle = nullptr;
    bool m_keyOnForwardedFor = false;
    std::array<unsigned char, 32> m_key{}; // for the keys of checks under way, drawn at start
    static constexpr std::size_t MaxToldToWait = 65536;

    std::mutex m_mutex;
    std::map<Key, std::shared_ptr<Shared>> m_underWay;
    std::unordered_map<std::string, Wait> m_toldToWait; // by address key
    Postponed m_postponed{4096};
};
