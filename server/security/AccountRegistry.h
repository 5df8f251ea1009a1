#pragma once

#include "server/security/Authenticator.h"

#include <map>
#include <memory>
#include <mutex>

class Account;
class CandidateStore;

// The accounts as the database holds them: the candidate computers' shared one and the staff's.
// Each request looks its account up afresh, so an account added, changed or removed through any
// server or command of the database counts from the next request on; a verified password is
// remembered per account (see Account) while its hash stays the same.
class AccountRegistry : public Authenticator
{
public:
    explicit AccountRegistry(CandidateStore& store);
    ~AccountRegistry() override;

    // Throws DatabaseError when the store fails.
    std::shared_ptr<AccountCheck> checkFor(std::string_view user) override;

private:
    CandidateStore& m_store;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Account>, std::less<>> m_verifiers;
    // Checked for a name that does not exist, so that it costs what a wrong password costs; as
    // any account's, its checks run side by side.
    std::shared_ptr<Account> m_decoy;
};
