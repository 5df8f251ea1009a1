/*
 * Parses a form body into a map from name to value. It splits on '&' and then on the first '=',
 * and percent-decodes each side with percentDecoded's true flag. Anything that breaks the strict
 * rules is refused by throwing FormatError. validUtf8 checks the decoded text, because decoding
 * can produce any byte.
 */
#include "server/http/FormBody.h"

#include "server/http/HttpText.h"

namespace {
// Walks the string one sequence at a time: the lead byte gives the number of continuation bytes
// and the top bits of the code point.
bool validUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence that would run past the end is refused; for example, a lone 0xC3 as the last
        // byte has i + 1 equal to the size.
        if (i + std::size_t(extra) >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + std::size_t(k)]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode's end are not UTF-8.
        static constexpr char32_t Least[] = {0, 0x80, 0x800, 0x10000};
        // Least holds the smallest code point each length may encode. The pair 0xC0 0x80 decodes
        // to 0, which is below 0x80, so it is refused.
        if (cp < Least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += std::size_t(extra) + 1;
    }
    return true;
}
} // namespace

std::string FormBody::value(std::string_view name) const
{
    const auto it = m_fields.find(name);
    return it == m_fields.end() ? std::string() : it->second;
}

FormBody FormBody::parse(std::string_view body)
{
    FormBody form;
    std::size_t start = 0;
    // The loop runs while start is at most the size, so the empty piece after a trailing '&' is
    // still looked at and skipped. An empty body gives one empty piece and an empty form.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view pair = body.substr(start, end - start);
        start = end + 1;
        // Empty pieces from "&&" or from a leading or trailing '&' are skipped, not refused.
        if (pair.empty())
            continue;
        const std::size_t equals = pair.find('=');
        std::string name = HttpText::percentDecoded(pair.substr(0, equals), true);
        // A piece without '=' is a field with an empty value, so "a&b=1" gives a = "" and b = "1".
        std::string value = equals == std::string_view::npos
                                ? std::string()
                                : HttpText::percentDecoded(pair.substr(equals + 1), true);
        if (name.empty())
            throw FormatError("a field without a name");
        if (!validUtf8(name) || !validUtf8(value))
            throw FormatError("a field that is not UTF-8");
        // This is checked before inserting, so at most MaxFields fields are stored and the 65th
        // throws.
        if (form.m_fields.size() >= MaxFields)
            throw FormatError("too many fields");
        // Names are compared after decoding, so "a=1&%61=2" counts as the same field given twice.
        if (!form.m_fields.emplace(std::move(name), std::move(value)).second)
            throw FormatError("a field given twice");
    }
    return form;
}
