/*
 * Reads the one master key kept as hex in the shared settings, or makes and stores it, all inside
 * a single store write. It then checks the hex and derives four 32-byte subkeys from the master
 * with libsodium's KDF, one per use. The local copy of the master is wiped before load returns.
 */
#include "server/web/WebSecrets.h"

#include "base/core/Exception.h"
#include "server/store/CandidateStore.h"
#include "server/store/CandidateWriter.h"

#include <sodium.h>

#include <array>

namespace {
// The same master and id always give the same subkey, so every server derives identical keys;
// distinct ids 1 to 4 keep the uses apart.
std::string derived(const std::array<unsigned char, crypto_kdf_KEYBYTES>& master, std::uint64_t id)
{
    std::string key(32, '\0');
    // The context names the program; each subkey has its own id.
    crypto_kdf_derive_from_key(reinterpret_cast<unsigned char*>(key.data()), key.size(), id, "trweb001",
                               master.data());
    return key;
}
} // namespace

WebSecrets WebSecrets::load(CandidateStore& store)
{
    std::string hex;
    // In one write: two servers starting together still agree on one secret.
    store.write([&hex](CandidateWriter& writer) {
        if (auto existing = writer.setting(SettingName)) {
            hex = *existing;
            return;
        }
        std::array<unsigned char, crypto_kdf_KEYBYTES> fresh{};
        crypto_kdf_keygen(fresh.data());
        // One byte more than two per key byte, for the NUL that sodium_bin2hex writes; pop_back
        // drops it, so the stored hex is exactly 64 characters.
        hex.assign(fresh.size() * 2 + 1, '\0');
        sodium_bin2hex(hex.data(), hex.size(), fresh.data(), fresh.size());
        hex.pop_back();
        writer.setSetting(SettingName, hex);
    });
    std::array<unsigned char, crypto_kdf_KEYBYTES> master{};
    std::size_t length = 0;
    // Bad characters or too few bytes both throw; for example 62 hex characters decode to 31 bytes
    // and fail the length test.
    if (sodium_hex2bin(master.data(), master.size(), hex.data(), hex.size(), nullptr, &length, nullptr) !=
            0 ||
        length != master.size())
        throw DatabaseError(QStringLiteral("数据库中的 %1 无效：删除它，服务器启动时会重新生成"
                                           "（所有网上报名的登录随之失效，查询码需由招生办重新发放）")
                                .arg(QString::fromLatin1(SettingName)));
    WebSecrets s;
    s.sessionSeal = derived(master, 1);
    s.csrf = derived(master, 2);
    s.accessCode = derived(master, 3);
    s.throttle = derived(master, 4);
    sodium_memzero(master.data(), master.size());
    return s;
}
