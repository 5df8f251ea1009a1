#pragma once

#include "base/net/HttpTransport.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>

// Whether an endpoint may be connected to at all, judged before a socket exists: the one check
// behind the client's and the console's settings and the transport itself. The account must never
// leave this computer in clear text, and a server is only talked to when its certificate can be
// checked.
class EndpointPolicy
{
public:
    enum class Refusal
    {
        None,
        NoHost,
        BadPort,              // not 1 to 65535
        ClearTextToOtherHost, // without TLS, only this computer
        NoCertificateCheck,   // TLS without a fingerprint or a CA file
        BadFingerprint,       // not a SHA-256 in hexadecimal
    };

    static Refusal check(const HttpTransport::Endpoint& endpoint);

    // What the caller calls the endpoint's parts, and the settings file they come from (empty:
    // none). A refusal's message names them, so that its reader knows what to change. The defaults
    // are the connection's parameters.
    struct Names
    {
        QString host = QStringLiteral("HostName");
        QString port = QStringLiteral("port");
        QString useTls = QStringLiteral("UseTls");
        QString caFile = QStringLiteral("CaFile");
        QString fingerprint = QStringLiteral("Fingerprint");
        QString file;
    };
    static QString message(Refusal refusal, const HttpTransport::Endpoint& endpoint, const Names& names);
    // Raise ConnectionError with the message when check() refuses; the first names the
    // connection's parameters.
    static void require(const HttpTransport::Endpoint& endpoint);
    static void require(const HttpTransport::Endpoint& endpoint, const Names& names);

    using Sha256 = std::array<unsigned char, 32>;
    // 64 hexadecimal digits in either case; colons, spaces and tabs between them are ignored.
    static std::optional<Sha256> fingerprint(std::string_view text);
};
