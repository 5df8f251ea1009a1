/*
 * Holds one zstd compression context, configured once in the constructor, and compresses each
 * piece into a complete frame appended to a caller's string.
 */
#include "base/wire/ZstdEncoder.h"

#include <zstd.h>

#include <new>
#include <stdexcept>

namespace wire {

ZstdEncoder::ZstdEncoder(int level) : m_context(ZSTD_createCCtx())
{
    if (!m_context)
        throw std::bad_alloc();
    ZSTD_CCtx_setParameter(m_context, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(m_context, ZSTD_c_windowLog, WindowLog);
    // Every frame header carries its content size, which lets a decoder reserve and decode the
    // frame in one pass; no checksum is added.
    ZSTD_CCtx_setParameter(m_context, ZSTD_c_contentSizeFlag, 1);
    ZSTD_CCtx_setParameter(m_context, ZSTD_c_checksumFlag, 0);
}

ZstdEncoder::~ZstdEncoder()
{
    ZSTD_freeCCtx(m_context);
}

void ZstdEncoder::appendFrame(std::string_view plain, std::string& out)
{
    const std::size_t start = out.size();
    // Grows out to the worst-case compressed size so one call can write the frame, then trims it
    // to what was written, or back to its old size on error.
    out.resize(start + ZSTD_compressBound(plain.size()));
    const std::size_t written =
        ZSTD_compress2(m_context, out.data() + start, out.size() - start, plain.data(), plain.size());
    if (ZSTD_isError(written)) {
        out.resize(start);
        throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(written));
    }
    out.resize(start + written);
}

} // namespace wire
