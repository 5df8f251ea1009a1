#include "server/AccountListener.h"

#include "server/staff/StaffController.h"

#include <algorithm>

AccountListener::AccountListener(CandidateProvider& provider, Authenticator& accounts,
                                 std::size_t maxBodyBytes)
    : m_provider(provider), m_maxBodyBytes(maxBodyBytes), m_gate(accounts),
      m_providerRoutes(provider, maxBodyBytes), m_dispatcher(m_gate, Access::Account)
{
    m_dispatcher.add(m_providerRoutes);
}

AccountListener::~AccountListener() = default;

void AccountListener::addStaff(CandidateStore& store, std::size_t maxBodyBytes)
{
    m_staffRoutes =
        std::make_unique<StaffController>(store, m_provider, std::max(maxBodyBytes, m_maxBodyBytes));
    m_dispatcher.add(*m_staffRoutes);
}

void AccountListener::setThrottle(LoginThrottle* throttle, bool keyOnForwardedFor)
{
    m_gate.setThrottle(throttle, keyOnForwardedFor);
}
