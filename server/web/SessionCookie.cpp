/*
 * Turns a WebSession into an opaque cookie value and back. seal writes the session's fields as
 * compact JSON under one-letter keys, encrypts it with XChaCha20-Poly1305 under the seal key and a
 * fixed additional-data label, and base64url-encodes the nonce followed by the ciphertext. open
 * undoes these steps in reverse and gives nothing at the first one that fails. csrfToken and
 * csrfMatches use the separate CSRF key and the session id alone, so a token holds for as long as
 * the session keeps its id. newId supplies those ids.
 */
#include "server/web/SessionCookie.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

namespace {
using nlohmann::json;

// Bound into every seal and open as additional data: a value sealed under the same key but with a
// different label does not open here.
constexpr std::string_view AdditionalData = "talentreg-web-session-1";
// A cookie of more than this is no cookie of ours; browsers keep 4096 bytes a cookie.
constexpr std::size_t MaxCookieBytes = 4000;

std::string base64Url(const unsigned char* data, std::size_t size)
{
    // sodium_base64_encoded_len counts the terminating NUL, so the string is trimmed to its real
    // length after encoding.
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<std::vector<unsigned char>> fromBase64Url(std::string_view text)
{
    // Decoded bytes never outnumber the encoded characters, so text.size() is room enough. Any
    // character outside the URL-safe alphabet, or padding, makes the decode fail.
    std::vector<unsigned char> out(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

json mapJson(const std::map<std::string, std::string>& m)
{
    json out = json::object();
    for (const auto& [k, v] : m)
        out[k] = v;
    return out;
}

// Keeps only string members. Anything else under a key is dropped rather than failing the open.
std::map<std::string, std::string> mapFrom(const json& j)
{
    std::map<std::string, std::string> out;
    if (j.is_object()) {
        for (const auto& [k, v] : j.items()) {
            if (v.is_string())
                out.emplace(k, v.get<std::string>());
        }
    }
    return out;
}
} // namespace

SessionCookie::SessionCookie(std::string sealKey, std::string csrfKey)
    : m_sealKey(std::move(sealKey)), m_csrfKey(std::move(csrfKey))
{
}

std::string SessionCookie::newId()
{
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // Two hex digits for each byte plus the NUL that sodium_bin2hex writes. pop_back drops the NUL
    // and leaves 32 characters, the length open insists on.
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();
    return hex;
}

std::string SessionCookie::seal(const WebSession& s) const
{
    const json doc = {{"i", s.id},
                      {"c", s.createdMs},
                      {"s", s.seenMs},
                      {"u", s.candidateId},
                      {"e", s.epoch},
                      {"k", s.consented},
                      {"a", mapJson(s.answers)},
                      {"q", s.submitKey},
                      {"p", mapJson(s.pending)}};
    // Invalid UTF-8 in a field is replaced instead of thrown, so sealing does not fail on what a
    // candidate typed.
    const std::string plain = doc.dump(-1, ' ', false, json::error_handler_t::replace);
    // The layout is the nonce, then the ciphertext with its tag. A plaintext of 100 bytes seals to
    // 24 + 100 + 16 = 140 bytes before base64url.
    std::vector<unsigned char> out(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plain.size() +
                                   crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned char* nonce = out.data();
    randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long sealed = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        out.data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &sealed,
        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
        reinterpret_cast<const unsigned char*>(AdditionalData.data()), AdditionalData.size(), nullptr, nonce,
        reinterpret_cast<const unsigned char*>(m_sealKey.data()));
    return base64Url(out.data(), crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + std::size_t(sealed));
}

std::optional<WebSession> SessionCookie::open(std::string_view value) const
{
    // The size limit bounds the work done on a value before anything is decoded.
    if (value.empty() || value.size() > MaxCookieBytes)
        return std::nullopt;
    const auto bytes = fromBase64Url(value);
    // A value shorter than nonce plus tag (40 bytes) cannot be a sealed value, not even of an
    // empty plaintext.
    if (!bytes || bytes->size() < crypto_aead_xchacha20poly1305_ietf_NPUBBYTES +
                                      crypto_aead_xchacha20poly1305_ietf_ABYTES)
        return std::nullopt;
    // The plaintext is shorter than the input, so this buffer is large enough; length receives its
    // true size.
    std::vector<unsigned char> plain(bytes->size());
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            plain.data(), &length, nullptr, bytes->data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
            bytes->size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
            reinterpret_cast<const unsigned char*>(AdditionalData.data()), AdditionalData.size(),
            bytes->data(), reinterpret_cast<const unsigned char*>(m_sealKey.data())) != 0)
        return std::nullopt;
    try {
        const json doc = json::parse(plain.begin(), plain.begin() + std::ptrdiff_t(length));
        WebSession s;
        s.id = doc.at("i").get<std::string>();
        s.createdMs = doc.at("c").get<std::int64_t>();
        s.seenMs = doc.at("s").get<std::int64_t>();
        s.candidateId = doc.at("u").get<std::int64_t>();
        s.epoch = doc.at("e").get<std::int64_t>();
        s.consented = doc.at("k").get<bool>();
        s.answers = mapFrom(doc.at("a"));
        s.submitKey = doc.at("q").get<std::string>();
        s.pending = mapFrom(doc.at("p"));
        // Ids from newId are 32 hex digits; any other length is refused.
        if (s.id.size() != 32)
            return std::nullopt;
        return s;
    } catch (const json::exception&) {
        // Sealed by us, so never expected; an older format after an upgrade, say.
        return std::nullopt;
    }
}

std::string SessionCookie::csrfToken(const WebSession& session) const
{
    std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
    const std::string message = "csrf:" + session.id;
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(m_csrfKey.data()),
                                m_csrfKey.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size());
    crypto_auth_hmacsha256_final(&state, mac.data());
    // A 32-byte MAC in unpadded base64url gives a 43-character token.
    return base64Url(mac.data(), mac.size());
}

bool SessionCookie::csrfMatches(const WebSession& session, std::string_view token) const
{
    const std::string expected = csrfToken(session);
    // The length check reveals nothing secret. sodium_memcmp then compares the bytes in constant
    // time.
    return token.size() == expected.size() &&
           sodium_memcmp(token.data(), expected.data(), expected.size()) == 0;
}
