#include "server/AccountListener.h"

#include "server/staff/StaffController.h"

#include <algorithm>

AccountListener::AccountListener(CandidateStore& store, CandidateProvider& provider, Authenticator& accounts,
                                 std::size_t maxBodyBytes, std::size_t staffMaxBodyBytes)
    : m_gate(accounts), m_providerRoutes(provider, maxBodyBytes),
      m_staffRoutes(
          std::make_unique<StaffController>(store, provider, std::max(maxBodyBytes, staffMaxBodyBytes))),
      m_dispatcher(m_gate, Access::Account)
{
    m_dispatcher.add(m_providerRoutes);
    m_dispatcher.add(*m_staffRoutes);
}

AccountListener::~AccountListener() = default;

void AccountListener::setThrottle(LoginThrottle* throttle, bool keyOnForwardedFor)
{
    m_gate.setThrottle(throttle, keyOnForwardedFor);
}
