/*
 * Builds the listener's parts in declaration order: the password-check pool, the gate that uses
 * it, the provider and staff route sets, and the dispatcher that puts both route sets behind the
 * gate.
 */
#include "server/AccountListener.h"

#include "server/security/LoginThrottle.h"
#include "server/staff/StaffController.h"

#include <algorithm>

AccountListener::AccountListener(CandidateStore& store, CandidateProvider& provider, Authenticator& accounts,
                                 std::size_t maxBodyBytes, std::size_t staffMaxBodyBytes,
                                 int passwordCheckThreads)
    : m_checks(passwordCheckThreads, ChecksPerThread * std::size_t(std::max(1, passwordCheckThreads)),
               ChecksPerName,
               [this](const std::string& name) {
                   // The pool reads m_throttle each time it asks, so a throttle given later by
                   // setThrottle applies; without one the spacing is zero.
                   return std::chrono::milliseconds(m_throttle ? m_throttle->spacingMs(name) : 0);
               }),
      m_gate(accounts, m_checks), m_providerRoutes(provider, maxBodyBytes),
      m_staffRoutes(
          std::make_unique<StaffController>(store, provider, std::max(maxBodyBytes, staffMaxBodyBytes))),
      m_dispatcher(m_gate, Access::Account)
{
    m_dispatcher.add(m_providerRoutes);
    m_dispatcher.add(*m_staffRoutes);
}

AccountListener::~AccountListener()
{
    stop();
}

void AccountListener::setThrottle(LoginThrottle* throttle, bool keyOnForwardedFor)
{
    m_throttle = throttle;
    m_gate.setThrottle(throttle, keyOnForwardedFor);
}

void AccountListener::stop()
{
    m_checks.stop();
    m_gate.stop();
}
