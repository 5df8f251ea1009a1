#pragma once

#include "server/web/WebSession.h"

#include <optional>
#include <string>
#include <string_view>

// Seals a WebSession into a cookie value and opens one (XChaCha20-Poly1305 under a key of the
// database's web secret): a browser can neither read nor change what its cookie holds, and a
// cookie sealed under another key, or changed by one bit, opens as nothing.
class SessionCookie
{
public:
    // A cookie that only this origin's HTTPS pages can set or see (RFC 6265bis "__Host-").
    static constexpr const char* Name = "__Host-talentreg";
    static constexpr std::size_t KeyBytes = 32;

    // `sealKey` and `csrfKey`: KeyBytes each.
    SessionCookie(std::string sealKey, std::string csrfKey);

    std::string seal(const WebSession& session) const;
    std::optional<WebSession> open(std::string_view value) const;

    // The token every form of the session carries: an HMAC of the session's id.
    std::string csrfToken(const WebSession& session) const;
    bool csrfMatches(const WebSession& session, std::string_view token) const;

    // A fresh random id (128 bits, hex).
    static std::string newId();

private:
    std::string m_sealKey;
    std::string m_csrfKey;
};
