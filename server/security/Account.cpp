/*
 * Holds one server account and checks credentials against its Argon2id hash with libsodium.
 * verify() does the full, slow check and on success remembers a keyed digest of the name and
 * password. recall() then accepts the same pair cheaply while the last use lies within
 * RememberFor, and each success refreshes the window. The digest key is drawn at random for each
 * Account.
 */
#include "server/security/Account.h"

#include "base/core/Exception.h"

#include <sodium.h>

namespace {
// An unkeyed 32-byte BLAKE2b digest, used only to compare names at a fixed length.
std::array<unsigned char, 32> nameDigest(std::string_view name)
{
    std::array<unsigned char, 32> out{};
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(name.data()),
                       name.size(), nullptr, 0);
    return out;
}
} // namespace

void Account::initialiseCrypto()
{
    // sodium_init returns a negative value only on failure; repeating the call after success is
    // harmless.
    if (sodium_init() < 0)
        throw Exception(QStringLiteral("无法初始化 libsodium"));
}

Account::Account(std::string user, std::string passwordHash, StoredAccount::Role role, bool admin)
    : m_user(std::move(user)), m_passwordHash(std::move(passwordHash)), m_role(role), m_admin(admin)
{
    initialiseCrypto();
    if (m_user.empty() || m_passwordHash.empty())
        throw Exception(
            QStringLiteral("没有设置服务器账号：请先运行 talentreg-server set-password --user 用户名"));
    if (!isArgon2idHash(m_passwordHash))
        throw Exception(QStringLiteral("账号 %1 的密码哈希不是 Argon2id 哈希：请重新设置密码")
                            .arg(QString::fromStdString(m_user)));
    // A fresh random key per Account makes its remembered digests unusable to any other instance.
    randombytes_buf(m_key.data(), m_key.size());
}

Account::Digest Account::digest(std::string_view user, std::string_view password) const
{
    Digest out{};
    crypto_generichash_state state;
    // A keyed hash whose output length is that of Digest.
    crypto_generichash_init(&state, m_key.data(), m_key.size(), out.size());
    const unsigned long long userLength = user.size();
    // The length prefix keeps "ab"+"c" apart from "a"+"bc".
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&userLength), sizeof userLength);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(user.data()), user.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(password.data()),
                              password.size());
    crypto_generichash_final(&state, out.data(), out.size());
    return out;
}

// The aliasing constructor with an empty owner yields a pointer that never deletes the account.
// The name argument is ignored.
std::shared_ptr<AccountCheck> Account::checkFor(std::string_view)
{
    // Not owned: the account outlives the requests it checks.
    return std::shared_ptr<AccountCheck>(std::shared_ptr<void>(), this);
}

std::optional<Identity> Account::recall(std::string_view user, std::string_view password)
{
    // The digest is computed before taking the lock, so hashing never holds the mutex.
    const Digest presented = digest(user, password);
    const Time now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    // Fails when nothing has been verified yet, when the last use is older than RememberFor, or
    // when the pair differs. The comparison is constant-time.
    if (!m_verified || now - m_lastUsed > RememberFor ||
        sodium_memcmp(m_verified->data(), presented.data(), presented.size()) != 0)
        return std::nullopt;
    m_lastUsed = now;
    return Identity{m_user, m_role, m_admin};
}

std::optional<Identity> Account::verify(std::string_view user, std::string_view password)
{
    // Digests of equal length make the name comparison independent of where the names differ.
    const auto expectedName = nameDigest(m_user);
    const auto givenName = nameDigest(user);
    const bool nameMatches = sodium_memcmp(expectedName.data(), givenName.data(), givenName.size()) == 0;
    // Always verify the password, so a wrong name costs as much as a wrong password.
    const bool passwordMatches =
        crypto_pwhash_str_verify(m_passwordHash.c_str(), password.data(), password.size()) == 0;
    if (!nameMatches || !passwordMatches)
        return std::nullopt;
    // Computed outside the lock; only the stored digest and its timestamp are updated under it.
    const Digest verified = digest(user, password);
    std::lock_guard lock(m_mutex);
    m_verified = verified;
    m_lastUsed = std::chrono::steady_clock::now();
    return Identity{m_user, m_role, m_admin};
}

bool Account::isArgon2idHash(std::string_view hash)
{
    // Only hashes carrying libsodium's Argon2id prefix are accepted; any other algorithm is
    // refused at construction.
    return hash.starts_with(crypto_pwhash_argon2id_STRPREFIX);
}

std::string Account::hashPassword(std::string_view password)
{
    initialiseCrypto();
    char out[crypto_pwhash_STRBYTES];
    // Uses libsodium's interactive cost limits. A nonzero result is treated as running out of
    // memory.
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw Exception(QStringLiteral("无法计算密码哈希（内存不足）"));
    return std::string(out);
}
