/*
 * Small text helpers shared by the server's request readers: trimming spaces and tabs, decoding
 * percent escapes, and taking a Content-Type's media type. The media type reuses the trimming and
 * lower-cases ASCII letters only.
 */
#include "server/http/HttpText.h"

namespace HttpText {

namespace {
// Gives the value of one hex digit in either case, or -1, so a '%' not followed by two hex digits
// is copied unchanged.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string percentDecoded(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsSpace) {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            // "%41" gives 4*16+1 = 65, which is 'A'; i then skips the two digits consumed.
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string mediaType(const HttpRequest& request)
{
    const std::string header = request.header("Content-Type");
    std::string type(trimmed(std::string_view(header).substr(0, header.find(';'))));
    for (char& c : type) {
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    }
    return type;
}

} // namespace HttpText
