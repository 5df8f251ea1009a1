/*
 * Parses HTTP Basic credentials from a request and renders a client-sent name for a log line. of()
 * needs exactly one Authorization header and matches the scheme whatever its case. It trims and
 * strictly Base64-decodes the rest, then splits at the first colon. printable() keeps at most 64
 * characters and puts '?' for each one that cannot be printed.
 */
#include "server/security/BasicCredentials.h"

#include <QByteArray>

#include <cctype>
#include <string_view>

namespace {
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // The cast to unsigned char keeps std::tolower defined for bytes above 127.
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}
} // namespace

std::optional<BasicCredentials> BasicCredentials::of(const HttpRequest& request)
{
    if (request.headerCount("Authorization") != 1)
        return std::nullopt;
    const std::string value = request.header("Authorization");
    constexpr std::string_view scheme = "Basic ";
    if (!startsWithNoCase(value, scheme))
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(value.substr(scheme.size())).trimmed(),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray& pair = *decoded;
    const qsizetype colon = pair.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    // Only the first colon splits, so "ab:c:d" gives user "ab" and password "c:d", and ":x" gives
    // an empty user.
    return BasicCredentials{std::string(pair.constData(), std::size_t(colon)),
                            std::string(pair.constData() + colon + 1, std::size_t(pair.size() - colon - 1))};
}

QString BasicCredentials::printable(std::string_view user)
{
    constexpr qsizetype MaxChars = 64;
    const QString text = QString::fromUtf8(user.data(), qsizetype(user.size()));
    QString out;
    for (const QChar c : text.left(MaxChars))
        out += c.isPrint() ? c : QChar(u'?');
    if (text.size() > MaxChars)
        out += QStringLiteral("…");
    return out;
}
