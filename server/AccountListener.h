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

// The listener the candidate computers and the staff console call: the provider's routes and,
// once added, the staff's, behind the account gate, in one route table. A path outside both is
// answered only to a valid account.
class AccountListener
{
public:
    // maxBodyBytes: the provider's body limit (server/maxBodyBytes).
    AccountListener(CandidateProvider& provider, Authenticator& accounts, std::size_t maxBodyBytes);
    ~AccountListener();
    AccountListener(const AccountListener&) = delete;
    AccountListener& operator=(const AccountListener&) = delete;

    // The staff routes, with their own body limit (staff/maxBodyBytes, or the provider's when that
    // is larger). Before serving.
    void addStaff(CandidateStore& store, std::size_t maxBodyBytes);
    void setThrottle(LoginThrottle* throttle, bool keyOnForwardedFor = false);

    RequestHandler& handler() { return m_dispatcher; }
    const RouteTable& table() const { return m_dispatcher.table(); }

private:
    CandidateProvider& m_provider;
    std::size_t m_maxBodyBytes;
    AccountGate m_gate;
    ProviderController m_providerRoutes;
    std::unique_ptr<StaffController> m_staffRoutes;
    RouteDispatcher m_dispatcher;
};
