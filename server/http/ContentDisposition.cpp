/*
 * Builds an attachment Content-Disposition value carrying both a sanitised ASCII filename and a
 * percent-encoded UTF-8 filename*.
 */
#include "server/http/ContentDisposition.h"

#include <cstring>

namespace ContentDisposition {

std::string attachment(std::string_view utf8Name, std::string_view fallback)
{
    // Each unsafe byte is replaced one for one, so the length is kept: a"b becomes a_b, and every
    // byte of a multibyte character becomes '_'.
    std::string ascii;
    for (const char c : fallback)
        ascii += (c < 0x20 || c > 0x7e || c == '"' || c == '\\') ? '_' : c;
    // RFC 5987's attr-char; every other byte percent-encoded.
    static const char* const AttrChar = "!#$&+-.^_`|~";
    static const char* const Hex = "0123456789ABCDEF";
    std::string encoded;
    for (const char ch : utf8Name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           (c != 0 && std::strchr(AttrChar, c) != nullptr);
        if (plain) {
            encoded += char(c);
        } else {
            // Each other byte becomes two uppercase hex digits: a space is %20, and the UTF-8
            // bytes of é become %C3%A9.
            encoded += '%';
            encoded += Hex[c >> 4];
            encoded += Hex[c & 15];
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

} // namespace ContentDisposition
