/*
 * Resolves a user name to a password check. Each call reads the account from the CandidateStore. A
 * name that is missing or disabled, or whose stored hash is not Argon2id, gets the one shared
 * decoy Account. Any other name gets a per-name Account from m_verifiers, looked up under m_mutex.
 * The decoy's hash is made once per process from random bytes that are then wiped.
 */
#include "server/security/AccountRegistry.h"

#include "server/security/Account.h"
#include "server/store/CandidateStore.h"

#include <sodium.h>

#include <array>

namespace {
// The hash of a password nobody knows, made once per process: hashing is as slow as checking.
const std::string& decoyHash()
{
    static const std::string hash = [] {
        Account::initialiseCrypto();
        std::array<unsigned char, 16> secret{};
        randombytes_buf(secret.data(), secret.size());
        std::string h = Account::hashPassword(
            std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
        sodium_memzero(secret.data(), secret.size());
        return h;
    }();
    return hash;
}
} // namespace

AccountRegistry::AccountRegistry(CandidateStore& store)
    : m_store(store), m_decoy(std::make_shared<Account>("\x01", decoyHash()))
{
}

AccountRegistry::~AccountRegistry() = default;

std::shared_ptr<AccountCheck> AccountRegistry::checkFor(std::string_view user)
{
    const std::optional<StoredAccount> stored = m_store.account(user);
    // A disabled account is refused like an unknown one, at the same cost.
    if (!stored || stored->disabled || !Account::isArgon2idHash(stored->passwordHash))
        return m_decoy;
    const bool admin = stored->role == StoredAccount::Role::Staff && stored->admin;
    std::lock_guard lock(m_mutex);
    auto it = m_verifiers.find(user);
    // The same Account is kept while hash, role and admin all match, so its remembered
    // verifications survive. Any change, such as a new password, replaces it and drops them.
    if (it == m_verifiers.end() || it->second->passwordHash() != stored->passwordHash ||
        it->second->role() != stored->role || it->second->admin() != admin) {
        auto fresh = std::make_shared<Account>(stored->name, stored->passwordHash, stored->role, admin);
        it = m_verifiers.insert_or_assign(stored->name, std::move(fresh)).first;
    }
    return it->second;
}
