/*
 * Decodes a stream of zstd frames without producing more than maxOutput bytes. declaredSize first
 * walks the frame boundaries and sums the sizes the frame headers declare, refusing before any
 * decoding when the sum exceeds the cap. decode then reserves that much and decodes each frame in
 * one of two ways: in one call straight into its slot when the frame declares its size, or through
 * the streaming API when it does not, which checks the cap as the output grows.
 */
#include "base/wire/ZstdDecoder.h"

#include <zstd.h>

#include <algorithm>
#include <memory>

namespace wire {

namespace {
struct FreeContext
{
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

[[noreturn]] void fail(const char* what)
{
    throw ZstdFormatError(std::string("zstd: ") + what);
}

// A frame that does not declare its size: decoded piece by piece, never past the limit, with the
// window bounded as HTTP asks.
void decodeStreaming(ZSTD_DCtx* context, std::string_view frame, std::size_t maxOutput, std::string& out)
{
    // Only the session is reset, so the context reused for each frame starts clean; the window cap
    // is then applied before decoding begins.
    ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
    ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, ZstdDecoder::WindowLogMax);
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    // Nonzero so the loop is entered; afterwards it holds the library's hint, which is zero only
    // once the frame is fully decoded and flushed.
    std::size_t pending = 1;
    while (pending != 0) {
        if (out.size() >= maxOutput)
            fail("the content exceeds its limit");
        const std::size_t start = out.size();
        // Offers one recommended output chunk, clipped to the cap: with maxOutput 100 and 90 bytes
        // already out, only 10 bytes of room are offered, and if the frame still needs more, the
        // check above fails on the next round.
        out.resize(std::min(maxOutput, start + ZSTD_DStreamOutSize()));
        ZSTD_outBuffer o{out.data() + start, out.size() - start, 0};
        const std::size_t before = in.pos;
        pending = ZSTD_decompressStream(context, &o, &in);
        out.resize(start + o.pos);
        if (ZSTD_isError(pending))
            fail(ZSTD_getErrorName(pending));
        // No progress on either side while the frame is unfinished means the input ended
        // mid-frame; without this check the loop would never end.
        if (pending != 0 && o.pos == 0 && in.pos == before)
            fail("truncated content");
    }
}

// The sum of the frames' declared sizes, each checked against the limit before a byte of it is
// decoded; `allDeclared` tells whether every frame declared its size.
std::size_t declaredSize(std::string_view compressed, std::size_t maxOutput, bool& allDeclared)
{
    std::size_t declared = 0;
    allDeclared = true;
    for (std::string_view rest = compressed; !rest.empty();) {
        const std::size_t frame = ZSTD_findFrameCompressedSize(rest.data(), rest.size());
        if (ZSTD_isError(frame))
            fail(ZSTD_getErrorName(frame));
        const unsigned long long size = ZSTD_getFrameContentSize(rest.data(), frame);
        if (size != ZSTD_CONTENTSIZE_UNKNOWN && size != ZSTD_CONTENTSIZE_ERROR) {
            // Compared as the room left rather than as a sum, which cannot overflow since declared
            // never exceeds maxOutput.
            if (size > maxOutput - declared)
                fail("the content exceeds its limit");
            declared += std::size_t(size);
        } else {
            allDeclared = false;
        }
        rest.remove_prefix(frame);
    }
    return declared;
}

// One frame of declared size, in one pass straight into place: the declared size is the exact room.
void decodeSized(ZSTD_DCtx* context, std::string_view frame, std::size_t size, char* to)
{
    const std::size_t written = ZSTD_decompressDCtx(context, to, size, frame.data(), frame.size());
    if (ZSTD_isError(written))
        fail(ZSTD_getErrorName(written));
    if (written != size)
        fail("a frame is shorter than it declares");
}

std::unique_ptr<ZSTD_DCtx, FreeContext> newContext()
{
    std::unique_ptr<ZSTD_DCtx, FreeContext> context(ZSTD_createDCtx());
    if (!context)
        throw std::bad_alloc();
    return context;
}
} // namespace

std::string ZstdDecoder::decode(std::string_view compressed, std::size_t maxOutput)
{
    if (compressed.empty())
        fail("empty content");
    const auto context = newContext();
    bool allDeclared = false;
    std::string out;
    out.reserve(declaredSize(compressed, maxOutput, allDeclared));
    while (!compressed.empty()) {
        const std::size_t frame = ZSTD_findFrameCompressedSize(compressed.data(), compressed.size());
        const unsigned long long size = ZSTD_getFrameContentSize(compressed.data(), frame);
        if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) {
            decodeStreaming(context.get(), compressed.substr(0, frame), maxOutput, out);
        } else {
            // Checked against what is already produced, which includes streamed frames that
            // declaredSize could not count.
            if (size > maxOutput - out.size())
                fail("the content exceeds its limit");
            const std::size_t start = out.size();
            out.resize(start + std::size_t(size));
            decodeSized(context.get(), compressed.substr(0, frame), std::size_t(size), out.data() + start);
        }
        compressed.remove_prefix(frame);
    }
    return out;
}

Bytes ZstdDecoder::decodeBytes(std::string_view compressed, std::size_t maxOutput)
{
    if (compressed.empty())
        fail("empty content");
    bool allDeclared = false;
    const std::size_t declared = declaredSize(compressed, maxOutput, allDeclared);
    // A frame without its size grows its output step by step: the string's way.
    if (!allDeclared)
        return Bytes(decode(compressed, maxOutput));
    const auto context = newContext();
    // Sized to the declared total and never zeroed; each frame fills its own slice in order, and
    // decodeSized throws if a frame falls short, so no unwritten byte is returned.
    Bytes out = Bytes::forOverwrite(declared);
    std::size_t at = 0;
    while (!compressed.empty()) {
        const std::size_t frame = ZSTD_findFrameCompressedSize(compressed.data(), compressed.size());
        const auto size = std::size_t(ZSTD_getFrameContentSize(compressed.data(), frame));
        decodeSized(context.get(), compressed.substr(0, frame), size, out.data() + at);
        at += size;
        compressed.remove_prefix(frame);
    }
    return out;
}

} // namespace wire
