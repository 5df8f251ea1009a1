/*
 * Compresses a plain row-set encoding as one zstd frame per piece between group offsets. It
 * remembers the source, the piece bounds, the frame bounds and the body, so the next update copies
 * the frame of any piece whose bytes match the previous piece at the same index.
 */
#include "server/provider/CompressedRowSet.h"

#include <cstring>
#include <string_view>

CompressedRowSet::CompressedRowSet(int level) : m_encoder(level) {}

void CompressedRowSet::update(std::shared_ptr<const std::string> plain,
                              const std::vector<std::size_t>& groupOffsets)
{
    // Compared by pointer: the same encoding object needs no work, but equal bytes in a new object
    // are still walked piece by piece.
    if (plain == m_source)
        return;
    std::vector<std::size_t> pieces;
    pieces.reserve(groupOffsets.size() + 2);
    pieces.push_back(0);
    // Offsets at 0, not above the last kept one, or at or past the end are skipped, so pieces stay
    // strictly ascending: size 100 with offsets {0, 40, 40, 120} gives pieces {0, 40, 100}.
    for (const std::size_t offset : groupOffsets) {
        if (offset > pieces.back() && offset < plain->size())
            pieces.push_back(offset);
    }
    pieces.push_back(plain->size());

    // An answer still being sent keeps its body; only one nobody holds is written over.
    std::shared_ptr<std::string> body =
        m_spare && m_spare.use_count() == 1 ? std::move(m_spare) : std::make_shared<std::string>();
    body->clear();
    if (m_body)
        body->reserve(m_body->size() + m_body->size() / 8);
    std::vector<std::size_t> frames;
    frames.reserve(pieces.size());
    m_compressedFrames = 0;
    m_reusedFrames = 0;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        frames.push_back(body->size());
        const std::string_view piece(plain->data() + pieces[i], pieces[i + 1] - pieces[i]);
        // Pieces are matched by index, so a piece that moved to another index is compressed again
        // even when its bytes did not change.
        if (m_source && i + 1 < m_pieces.size()) {
            const std::string_view before(m_source->data() + m_pieces[i], m_pieces[i + 1] - m_pieces[i]);
            if (before.size() == piece.size() &&
                std::memcmp(before.data(), piece.data(), piece.size()) == 0) {
                body->append(m_body->data() + m_frames[i], m_frames[i + 1] - m_frames[i]);
                ++m_reusedFrames;
                continue;
            }
        }
        m_encoder.appendFrame(piece, *body);
        ++m_compressedFrames;
    }
    frames.push_back(body->size());

    m_spare = std::move(m_body);
    m_body = std::move(body);
    m_source = std::move(plain);
    m_pieces = std::move(pieces);
    m_frames = std::move(frames);
}
