#pragma once

#include "server/security/AccountCheck.h"
#include "server/security/Authenticator.h"

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// One account with its salted Argon2id hash. Verifying a hash is deliberately slow, so a
// verified account is remembered as a keyed digest of its name and password (the key drawn at
// start-up, never stored) for as long as it keeps being used (RememberFor after its last use):
// later requests compare against that in constant time. Verifications run side by side; the
// number at once is bounded by whoever runs them (PasswordChecks).
class Account : public Authenticator, public AccountCheck
{
public:
    // How long a verified name and password are remembered after their last use.
    static constexpr std::chrono::seconds RememberFor{300};

    // Throws Exception when the name or the hash is missing or the hash is not Argon2id.
    // admin: a staff account that administers the staff accounts (its identities say so).
    Account(std::string user, std::string passwordHash,
            StoredAccount::Role role = StoredAccount::Role::Candidate, bool admin = false);

    // This one account, whatever name is asked for (verify compares the name).
    std::shared_ptr<AccountCheck> checkFor(std::string_view user) override;
    std::optional<Identity> recall(std::string_view user, std::string_view password) override;
    std::optional<Identity> verify(std::string_view user, std::string_view password) override;

    const std::string& user() const { return m_user; }
    const std::string& passwordHash() const { return m_passwordHash; }
    StoredAccount::Role role() const { return m_role; }
    bool admin() const { return m_admin; }

    // Argon2id with libsodium's interactive limits; throws Exception when out of memory.
    static std::string hashPassword(std::string_view password);
    static bool isArgon2idHash(std::string_view hash);
    // Initialises libsodium; throws Exception when it cannot.
    static void initialiseCrypto();

private:
    using Digest = std::array<unsigned char, 32>;
    using Time = std::chrono::steady_clock::time_point;
    Digest digest(std::string_view user, std::string_view password) const;

    std::string m_user;
    std::string m_passwordHash;
    StoredAccount::Role m_role;
    bool m_admin;
    std::array<unsigned char, 32> m_key{};
    std::mutex m_mutex;
    std::optional<Digest> m_verified;
    Time m_lastUsed;
};
