#pragma once

#include "base/candidate/CandidateSchema.h"
#include "base/wire/FieldDescriptor.h"
#include "server/store/CandidateStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CandidateRow;

namespace wire {
class ZstdEncoder;
}

// The row set of the candidate table, kept in groups of rows so that a changed row is patched in
// place: only its group is written again, and only that group's zstd frame compressed again.
// The plain encoding is the header followed by every group; the zstd coding one frame for the
// header and one for each group, which together are one zstd stream. Rows are in id order. Not
// thread-safe: the provider calls it under its lock.
class EncodedTable
{
public:
    EncodedTable(const wire::FieldList& fields, std::size_t rowsPerGroup);

    // Empties the table, before a full read appends every row in id order.
    void clear();
    void append(CandidateStore::Cells cells);
    // Inserts the row, or replaces the one of its id.
    void put(const CandidateRow& row);
    void remove(std::int64_t id);
    std::size_t rowCount() const { return m_rows; }

    // The encodings as of now, made again only after a change.
    std::shared_ptr<const std::string> plain();
    std::shared_ptr<const std::string> compressed(wire::ZstdEncoder& encoder);
    // Frames compressed by the last compressed(), and how many it could keep.
    std::size_t compressedFrames() const { return m_compressedFrames; }
    std::size_t keptFrames() const { return m_keptFrames; }

private:
    struct Group
    {
        std::string bytes;               // the rows' cells, one after the other
        std::vector<std::int64_t> ids;   // of each row, ascending
        std::vector<std::size_t> starts; // where each row's cells start in bytes
        std::string frame;               // bytes compressed, empty while not yet or no longer
    };

    // The cells of a row, encoded.
    static std::string encodeRow(const CandidateRow& row);
    // The group that holds `id`, or where it would go.
    std::size_t groupOf(std::int64_t id) const;
    void changed();

    const std::size_t m_rowsPerGroup;
    std::string m_header; // ends with the row count
    std::string m_headerFrame;
    std::vector<Group> m_groups;
    std::size_t m_rows = 0;
    std::size_t m_headerRows = 0; // the count m_header holds
    std::shared_ptr<const std::string> m_plain;
    std::shared_ptr<const std::string> m_compressed;
    std::size_t m_compressedFrames = 0;
    std::size_t m_keptFrames = 0;
};
