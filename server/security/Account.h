#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The one server account. Only a salted Argon2id hash of the password is kept. Verifying a
// hash is deliberately slow, so a verified account is remembered as a keyed digest (key drawn
// at start-up, never stored) and later requests compare against that in constant time.
class Account
{
public:
    // Throws Exception when the name or the hash is missing or the hash is not Argon2id.
    Account(std::string user, std::string passwordHash);

    bool verify(std::string_view user, std::string_view password);

    // Argon2id with libsodium's interactive limits; throws Exception when out of memory.
    static std::string hashPassword(std::string_view password);
    // Initialises libsodium; throws Exception when it cannot.
    static void initialiseCrypto();

private:
    using Digest = std::array<unsigned char, 32>;
    Digest digest(std::string_view user, std::string_view password) const;

    std::string m_user;
    std::string m_passwordHash;
    std::array<unsigned char, 32> m_key{};
    std::mutex m_mutex;
    std::mutex m_verifyMutex;
    std::optional<Digest> m_verified;
};
