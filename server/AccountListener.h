#pragma once

#include "server/http/RouteDispatcher.h"
#include "server/provider/ProviderController.h"
#include "server/security/AccountGate.h"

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
    // routes' (staff/maxBodyBytes, or the provider's when that is larger).
    AccountListener(CandidateStore& store, CandidateProvider& provider, Authenticator& accounts,
                    std::size_t maxBodyBytes, std::size_t staffMaxBodyBytes);
    ~AccountListener();
    AccountListener(const AccountListener&) = delete;
    AccountListener& operator=(const AccountListener&) = delete;

    // Before serving.
    void setThrottle(LoginThrottle* throttle, bool keyOnForwardedFor = false);

    RequestHandler& handler() { return m_dispatcher; }
    const RouteTable& table() const { return m_dispatcher.table(); }

private:
    AccountGate m_gate;
    ProviderController m_providerRoutes;
    std::unique_ptr<StaffController> m_staffRoutes;
    RouteDispatcher m_dispatcher;
};
