#pragma once

#include <string>
#include <string_view>

struct ZSTD_CCtx_s;

namespace wire {

// Compresses pieces of an answer into zstd frames (RFC 8878) for Content-Encoding: zstd. Frames
// appended one after another form one valid stream, so a piece that has not changed can be
// copied from an earlier answer instead of being compressed again. Not thread-safe.
class ZstdEncoder
{
public:
    // HTTP's zstd coding keeps the window at 8 MiB at most (RFC 9659), so every decoder follows.
    static constexpr int WindowLog = 23;

    explicit ZstdEncoder(int level);
    ~ZstdEncoder();
    ZstdEncoder(const ZstdEncoder&) = delete;
    ZstdEncoder& operator=(const ZstdEncoder&) = delete;

    // Appends one frame holding `plain`, its size recorded in the frame header.
    void appendFrame(std::string_view plain, std::string& out);

private:
    ZSTD_CCtx_s* m_context;
};

} // namespace wire
