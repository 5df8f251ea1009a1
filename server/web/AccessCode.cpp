/*
 * Makes, shows, normalizes and checks a candidate's access code. generate draws each character
 * independently from Alphabet, while grouped and normalized convert between the hyphenated form
 * shown and the bare upper-case form. hash and matches share one keyed digest over the candidate
 * id and the code, so a stored hex hash can be checked against typed text once normalized has
 * turned it into that bare form.
 */
#include "server/web/AccessCode.h"

#include <sodium.h>

#include <array>

namespace AccessCode {

std::string generate()
{
    std::string code;
    code.reserve(Length);
    for (int i = 0; i < Length; ++i)
        code += Alphabet[randombytes_uniform(std::uint32_t(Alphabet.size()))];
    return code;
}

std::string grouped(std::string_view code)
{
    if (code.size() != std::size_t(Length))
        return std::string(code);
    // With Length 10, "ABCDEFGHJK" becomes "ABCDE-FGHJK"; text of any other length comes back
    // unchanged.
    return std::string(code.substr(0, Length / 2)) + "-" + std::string(code.substr(Length / 2));
}

std::optional<std::string> normalized(const QString& typed)
{
    std::string out;
    for (QChar c : typed) {
        char16_t u = c.unicode();
        // Separators are dropped before the full-width mapping below, so the full-width hyphen
        // 0xFF0D is skipped here and never gets mapped.
        if (u == u' ' || u == u'\t' || u == 0x3000 || u == u'-' || u == 0xFF0D || u == 0x2010 ||
            u == 0x2011 || u == 0x2012 || u == 0x2013 || u == 0x2014 || u == 0x2212)
            continue;
        if (u >= 0xFF01 && u <= 0xFF5E) // full-width ASCII
            u = char16_t(u - 0xFF01 + 0x21);
        // Runs after the full-width mapping, so "ａｂｃ" ends as "ABC".
        if (u >= u'a' && u <= u'z')
            u = char16_t(u - u'a' + u'A');
        // Any non-ASCII character left, or a letter or digit outside Alphabet such as 0, O, 1 or
        // I, rejects the whole input.
        if (u > 0x7F || Alphabet.find(char(u)) == std::string_view::npos)
            return std::nullopt;
        out += char(u);
        // Stops as soon as the text is too long, so an overlong paste is not scanned to its end.
        if (out.size() > std::size_t(Length))
            return std::nullopt;
    }
    if (out.size() != std::size_t(Length))
        return std::nullopt;
    return out;
}

namespace {
std::array<unsigned char, 32> digest(std::string_view key, std::int64_t candidateId, std::string_view code)
{
    std::array<unsigned char, 32> out{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                            out.size());
    // The id is part of the hashed text, so the same code given to candidates 7 and 8 hashes
    // differently.
    const std::string prefix = "talentreg-code:" + std::to_string(candidateId) + ":";
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(code.data()), code.size());
    crypto_generichash_final(&state, out.data(), out.size());
    return out;
}
} // namespace

std::string hash(std::string_view key, std::int64_t candidateId, std::string_view code)
{
    const auto d = digest(key, candidateId, code);
    // One extra byte for the terminating NUL that sodium_bin2hex writes; pop_back removes it,
    // leaving 64 hex digits.
    std::string hex(d.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), d.data(), d.size());
    hex.pop_back();
    return hex;
}

bool matches(std::string_view key, std::int64_t candidateId, std::string_view code,
             std::string_view storedHash)
{
    const auto d = digest(key, candidateId, code);
    std::array<unsigned char, 32> stored{};
    std::size_t length = 0;
    // Only exactly 64 hex digits decoding to 32 bytes count; any other stored text makes decoded
    // false, and the result is then false whatever the comparison gives.
    const bool decoded = storedHash.size() == 64 &&
                         sodium_hex2bin(stored.data(), stored.size(), storedHash.data(), storedHash.size(),
                                        nullptr, &length, nullptr) == 0 &&
                         length == stored.size();
    // Compared whatever the stored text was, so a malformed one takes the same time.
    const bool same = sodium_memcmp(d.data(), stored.data(), d.size()) == 0;
    return decoded && same;
}

} // namespace AccessCode
