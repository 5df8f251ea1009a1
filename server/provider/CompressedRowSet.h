#pragma once

#include "base/wire/ZstdEncoder.h"

#include <memory>
#include <string>
#include <vector>

// The row set's zstd coding: one frame for the header and one for each group of rows, which
// together are one zstd stream. When the table has been encoded again after a write, the groups
// whose bytes did not change keep their frames, so only the rows that changed are compressed
// again. Not thread-safe: the provider calls it under its lock.
class CompressedRowSet
{
public:
    explicit CompressedRowSet(int level);

    // Brings the coding up to `plain`, whose row groups start at `groupOffsets` (everything before
    // the first is the header). Frames of the previous encoding are reused where the bytes match.
    void update(std::shared_ptr<const std::string> plain, const std::vector<std::size_t>& groupOffsets);
    bool empty() const { return !m_source; }
    bool isFor(const std::shared_ptr<const std::string>& plain) const { return m_source == plain; }
    std::shared_ptr<const std::string> body() const { return m_body; }
    // Frames compressed by the last update, and how many it could copy.
    std::size_t compressedFrames() const { return m_compressedFrames; }
    std::size_t reusedFrames() const { return m_reusedFrames; }

private:
    wire::ZstdEncoder m_encoder;
    std::shared_ptr<const std::string> m_source; // the plain encoding the frames hold
    std::vector<std::size_t> m_pieces;           // where each piece of m_source starts, and its end
    std::vector<std::size_t> m_frames;           // where each frame of m_body starts, and its end
    std::shared_ptr<std::string> m_body;
    std::shared_ptr<std::string> m_spare; // the body before, refilled when no answer holds it
    std::size_t m_compressedFrames = 0;
    std::size_t m_reusedFrames = 0;
};
