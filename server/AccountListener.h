#pragma once

#include "server/http/RouteDispatcher.h"
#include "server/provider/ProviderController.h"
#include "server/security/AccountGate.h"
#include "server/security/PasswordChecks.h"

#include <cstddef>
#include <memory>

class Authenticator;
class CandidateProvider;
class CandidateStore;
class LoginThrottle;
class StaffController;

// The listener the candidate computers and the staff console call: the provider's routes and the
// staff's, behind the account gate, in one route table. A path outside both is answered only to
// a valid account. The server serves it; the tests take its table from here too.
class AccountListener
{
public:
    // maxBodyBytes: the provider's body limit (server/maxBodyBytes); staffMaxBodyBytes the staff
    // routes' (staff/maxBodyBytes, or the provider's when that is larger); passwordCheckThreads
    // the slow password checks at once (server/passwordCheckThreads).
    AccountListener(CandidateStore& store, CandidateProvider& provider, Authenticator& accounts,
                    std::size_t maxBodyBytes, std::size_t staffMaxBodyBytes, int passwordCheckThreads = 2);
    ~AccountListener();
    AccountListener(const AccountListener&) = delete;
    AccountListener& operator=(const AccountListener&) = delete;

    // Before serving.
    void setThrottle(LoginThrottle* throttle, bool keyOnForwardedFor = false);
    // Once the HttpServer that serves it has stopped, and before it goes: the password checks
    // still waiting are refused, those under way finish.
    void stop();

    // Checks waiting in all, per thread, and of one name.
    static constexpr std::size_t ChecksPerThread = 16;
    static constexpr std::size_t ChecksPerName = 8;

    RequestHandler& handler() { return m_dispatcher; }
    const RouteTable& table() const { return m_dispatcher.table(); }

private:
    LoginThrottle* m_throttle = nullptr;
    PasswordChecks m_checks;
    AccountGate m_gate;
    ProviderController m_providerRoutes;
    std::unique_ptr<StaffController> m_staffRoutes;
    RouteDispatcher m_dispatcher;
};
