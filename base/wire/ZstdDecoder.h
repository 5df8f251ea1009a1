#pragma once

#include "base/wire/Bytes.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace wire {

class ZstdFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Undoes Content-Encoding: zstd: one or more frames (RFC 8878) one after another. The output is
// bounded, so a small body that claims or expands to gigabytes stops at the limit instead of
// taking the machine's memory, and the window is held to HTTP's 8 MiB (RFC 9659).
class ZstdDecoder
{
public:
    static constexpr int WindowLogMax = 23;

    // Throws ZstdFormatError for a malformed or truncated stream and for one whose output would
    // exceed maxOutput bytes.
    static std::string decode(std::string_view compressed, std::size_t maxOutput);
    // The same, into a buffer the decoder writes once, never zeroed first.
    static Bytes decodeBytes(std::string_view compressed, std::size_t maxOutput);
};

} // namespace wire
