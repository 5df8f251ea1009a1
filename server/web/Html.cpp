/*
 * Escapes text for HTML and fills numbered placeholders in markup with escaped values.
 */
#include "server/web/Html.h"

#include <vector>

namespace Html {

std::string escape(std::string_view utf8)
{
    std::string out;
    // Reserves an eighth extra for entities. For example, 80 input bytes reserve 90.
    out.reserve(utf8.size() + utf8.size() / 8);
    // Works byte by byte. Multibyte UTF-8 bytes are all 0x80 or above, so none of them match a
    // case and they pass through unchanged.
    for (const char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        // Escaping the single quote keeps a value from ending a single-quoted attribute as well.
        case '\'':
            out += "&#39;";
            break;
        case '\0':
            out += "\xEF\xBF\xBD"; // U+FFFD: a NUL is no character of a page
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string escape(const QString& text)
{
    return escape(text.toStdString());
}

std::string format(std::string_view markup, std::initializer_list<std::string_view> values)
{
    const std::vector<std::string_view> args(values);
    std::string out;
    out.reserve(markup.size() + 64);
    for (std::size_t i = 0; i < markup.size(); ++i) {
        const char c = markup[i];
        // A '%' at the very end, or followed by anything other than '%' or a digit from 1 to 9, is
        // copied as it is.
        if (c == '%' && i + 1 < markup.size()) {
            const char next = markup[i + 1];
            if (next == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (next >= '1' && next <= '9') {
                // '1' maps to index 0. A placeholder with no matching argument produces nothing:
                // format("%1 %3", {"a"}) gives "a ".
                const std::size_t index = std::size_t(next - '1');
                if (index < args.size())
                    out += escape(args[index]);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace Html
