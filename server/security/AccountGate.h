#pragma once

#include "server/http/CallerGate.h"

#include <string>

class Authenticator;
class LoginThrottle;

// The gate of the listener the candidate computers and the staff console call: each request's
// Basic account, decoded and checked once, against the accounts of the database; wrong ones
// counted by the throttle, which refuses a blocked address before anything else is looked at.
// A missing or wrong account is 401 with WWW-Authenticate, an account without the access a
// route needs 403.
class AccountGate : public CallerGate
{
public:
    explicit AccountGate(Authenticator& accounts);

    // Counts wrong accounts per client address and refuses a blocked one with 429 before
    // its account is looked at. With keyOnForwardedFor, a request from a loopback peer (a
    // proxy on this computer) is counted under the last address of its X-Forwarded-For.
    void setThrottle(LoginThrottle* throttle, bool keyOnForwardedFor = false);

    std::optional<HttpResponse> screenPeer(const HttpRequest& head) override;
    void admit(const HttpRequest& head, Access access, Done done) override;

private:
    std::string clientAddress(const HttpRequest& request) const;

    Authenticator& m_accounts;
    LoginThrottle* m_throttle = nullptr;
    bool m_keyOnForwardedFor = false;
};
