/*
 * A Bytes owns either a string it took over or a raw buffer left unzeroed.
 */
#include "base/wire/Bytes.h"

#include <algorithm>

namespace wire {

Bytes Bytes::forOverwrite(std::size_t size)
{
    Bytes b;
    // At least one byte, so m_raw is never null and data() reads from it even for size zero.
    b.m_raw = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(size, 1));
    b.m_size = size;
    return b;
}

void Bytes::truncate(std::size_t size) noexcept
{
    m_size = std::min(m_size, size);
    if (!m_raw)
        m_string.resize(m_size);
}

} // namespace wire
