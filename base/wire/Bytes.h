#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace wire {

// Received bytes, owned. A buffer made for a decoder to fill is not zeroed first: for a table of
// many megabytes that pass over fresh pages costs about as much as the decoding itself.
class Bytes
{
public:
    Bytes() = default;
    // Takes the string's bytes over, without a copy.
    explicit Bytes(std::string bytes) noexcept : m_string(std::move(bytes)), m_size(m_string.size()) {}
    // `size` bytes of undefined content, for the caller to write.
    static Bytes forOverwrite(std::size_t size);

    const char* data() const noexcept { return m_raw ? m_raw.get() : m_string.data(); }
    char* data() noexcept { return m_raw ? m_raw.get() : m_string.data(); }
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    std::string_view view() const noexcept { return {data(), m_size}; }
    // Keeps the first `size` bytes only (at most size()).
    void truncate(std::size_t size) noexcept;

private:
    std::string m_string;
    std::unique_ptr<char[]> m_raw;
    std::size_t m_size = 0;
};

} // namespace wire
