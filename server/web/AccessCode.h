#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The 查询码 with which a candidate signs in to the web front: 10 characters of an alphabet
// without look-alikes (no 0/O, 1/I/L), about 50 bits from libsodium's generator. Shown grouped
// ("ABCDE-FGHJK"), typed in any case, with spaces and hyphens anywhere. Only a keyed hash of it is
// stored: a random 50-bit code needs no slow password hash, since it cannot be guessed from a
// list, and the key lives apart from the hashes' rows.
namespace AccessCode {

inline constexpr std::string_view Alphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
inline constexpr int Length = 10;
inline constexpr std::size_t KeyBytes = 32;

std::string generate();
// "ABCDE-FGHJK".
std::string grouped(std::string_view code);
// The code as typed, upper-cased, without spaces (ASCII and ideographic) and hyphens (ASCII and
// full-width), full-width letters and digits as ASCII; nothing when that is not a code's form.
std::optional<std::string> normalized(const QString& typed);

// Hex of BLAKE2b-256 keyed with `key` (KeyBytes) over the candidate's id and the code, so that one
// code gives different hashes for different candidates.
std::string hash(std::string_view key, std::int64_t candidateId, std::string_view code);
// Compares in constant time.
bool matches(std::string_view key, std::int64_t candidateId, std::string_view code,
             std::string_view storedHash);

} // namespace AccessCode
