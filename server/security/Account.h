#pragma once

#include "server/security/Authenticator.h"

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// One account with its salted Argon2id hash. Verifying a hash is deliberately slow, so a
// verified account is remembered as a keyed digest (key drawn at start-up, never stored) and
// later requests compare against that in constant time.
class Account : public Authenticator
{
public:
    // Throws Exception when the name or the hash is missing or the hash is not Argon2id.
    Account(std::string user, std::string passwordHash,
            StoredAccount::Role role = StoredAccount::Role::Candidate);

    bool verify(std::string_view user, std::string_view password);
    std::optional<Identity> authenticate(std::string_view user, std::string_view password) override;

    const std::string& user() const { return m_user; }
    const std::string& passwordHash() const { return m_passwordHash; }
    StoredAccount::Role role() const { return m_role; }

    // Argon2id with libsodium's interactive limits; throws Exception when out of memory.
    static std::string hashPassword(std::string_view password);
    static bool isArgon2idHash(std::string_view hash);
    // Initialises libsodium; throws Exception when it cannot.
    static void initialiseCrypto();

private:
    using Digest = std::array<unsigned char, 32>;
    Digest digest(std::string_view user, std::string_view password) const;

    std::string m_user;
    std::string m_passwordHash;
    StoredAccount::Role m_role;
    std::array<unsigned char, 32> m_key{};
    std::mutex m_mutex;
    std::mutex m_verifyMutex;
    std::optional<Digest> m_verified;
};
