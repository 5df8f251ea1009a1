/*
 * Checks an endpoint against a fixed sequence of rules and turns the first refusal into a sentence
 * that names the part to change; require() joins the two by throwing ConnectionError.
 * fingerprint() both validates a pin for check() and parses it into the 32 bytes the transport
 * compares against.
 */
#include "base/net/EndpointPolicy.h"

#include "base/core/Exception.h"

#include <QDir>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace {
bool isBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}
} // namespace

EndpointPolicy::Refusal EndpointPolicy::check(const HttpTransport::Endpoint& endpoint)
{
    // The rules are tried in this order, so only the first problem is reported: an endpoint with a
    // blank host and port 0 gets NoHost. A host made only of spaces counts as blank.
    if (isBlank(endpoint.host))
        return Refusal::NoHost;
    if (endpoint.port < 1 || endpoint.port > 65535)
        return Refusal::BadPort;
    // Without TLS the certificate rules are skipped entirely, so a loopback host passes whatever
    // CaFile and Fingerprint say.
    if (!endpoint.useTls)
        return HttpTransport::isLoopbackHost(endpoint.host) ? Refusal::None : Refusal::ClearTextToOtherHost;
    // Either a CA file or a pin is enough here; the CA file's contents are not read at this stage.
    if (endpoint.caFile.empty() && endpoint.fingerprint.empty())
        return Refusal::NoCertificateCheck;
    // A CA file does not excuse a malformed pin: when both are set, the pin must still parse.
    if (!endpoint.fingerprint.empty() && !fingerprint(endpoint.fingerprint))
        return Refusal::BadFingerprint;
    return Refusal::None;
}

QString EndpointPolicy::message(Refusal refusal, const HttpTransport::Endpoint& endpoint, const Names& names)
{
    // With a settings file the sentence says where to make the change; without, which parameter.
    const bool inFile = !names.file.isEmpty();
    const QString file = QDir::toNativeSeparators(names.file);
    const QString host = QString::fromStdString(endpoint.host);
    switch (refusal) {
    case Refusal::None:
        break;
    case Refusal::NoHost:
        return inFile ? QStringLiteral("未设置应用服务器地址：请在设置文件 %1 的 %2 中填写。")
                            .arg(file, names.host)
                      : QStringLiteral("未设置应用服务器地址（%1）。").arg(names.host);
    case Refusal::BadPort:
        return inFile ? QStringLiteral("应用服务器端口无效：设置文件 %1 的 %2 应为 1 到 65535 之间的整数。")
                            .arg(file, names.port)
                      : QStringLiteral("应用服务器端口（%1）无效。").arg(names.port);
    case Refusal::ClearTextToOtherHost:
        return inFile
                   ? QStringLiteral("设置文件 %1 中 %2=false，但应用服务器 %3 不在本机：账户不能以明文发送。"
                                    "请把 %2 设为 true，并填写 %4 或 %5。")
                         .arg(file, names.useTls, host, names.fingerprint, names.caFile)
                   : QStringLiteral("拒绝以明文连接应用服务器 %1：不用 TLS（%2=false）时只能连接本机地址"
                                    "（127.0.0.1、::1、localhost），否则账户会以明文在网络上传输。")
                         .arg(host, names.useTls);
    case Refusal::NoCertificateCheck:
        return inFile
                   ? QStringLiteral("未设置如何验证应用服务器的证书：请在设置文件 %1 的 %2 中填写服务器启动时"
                                    "显示的证书指纹，或在 %3 中填写签发服务器证书的 CA 文件。")
                         .arg(file, names.fingerprint, names.caFile)
                   : QStringLiteral("未设置如何验证应用服务器的证书：请设置服务器证书的 SHA-256 指纹（%1，"
                                    "服务器启动时显示），或签发服务器证书的 CA 文件（%2）。")
                         .arg(names.fingerprint, names.caFile);
    case Refusal::BadFingerprint:
        return inFile
                   ? QStringLiteral("设置文件 %1 中 %2 的证书指纹无效：需要 SHA-256 的 64 位十六进制数字"
                                    "（服务器启动时显示），可以用冒号分隔。")
                         .arg(file, names.fingerprint)
                   : QStringLiteral("证书指纹（%1）无效：需要 SHA-256 的 64 位十六进制数字，可以用冒号分隔。")
                         .arg(names.fingerprint);
    }
    // Reached only for Refusal::None, which has no message.
    return {};
}

void EndpointPolicy::require(const HttpTransport::Endpoint& endpoint)
{
    // The default Names give the connection's parameter names and no file.
    require(endpoint, Names());
}

void EndpointPolicy::require(const HttpTransport::Endpoint& endpoint, const Names& names)
{
    const Refusal refusal = check(endpoint);
    if (refusal != Refusal::None)
        throw ConnectionError(message(refusal, endpoint, names));
}

std::optional<EndpointPolicy::Sha256> EndpointPolicy::fingerprint(std::string_view text)
{
    // Separators are skipped wherever they stand, so "AB:CD" and "A B C D" both yield the digits
    // ABCD; any other non-hexadecimal character refuses the whole text.
    std::string hex;
    for (char c : text) {
        if (c == ':' || c == ' ' || c == '\t')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        hex += c;
    }
    // Exactly 64 digits, two for each byte of the 32-byte digest.
    if (hex.size() != 64)
        return std::nullopt;
    Sha256 out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, out[i], 16);
    return out;
}
