#pragma once

#include "base/wire/Bytes.h"
#include "base/wire/FieldDescriptor.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

class RowSetFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The fetch answer, decoded without copying: the received body is kept whole and each
// row is an offset into it, so opening a large table costs one pass over the bytes and
// four bytes a row beside them. A cell is found by stepping over the cells before it.
// Layout (little-endian), see docs/protocol.md:
//   "TRRS" u8 version=1 | u32 header length | header JSON {"fields":[...]} |
//   u32 row count | per row, per field: u32 length (0xFFFFFFFF = null) + UTF-8 bytes
class RowSet
{
public:
    static RowSet decode(Bytes body); // throws RowSetFormatError
    static RowSet decode(std::string body) { return decode(Bytes(std::move(body))); }

    const FieldList& fields() const noexcept { return m_fields; }
    std::size_t rowCount() const noexcept { return m_rowCount; }
    std::size_t fieldCount() const noexcept { return m_fields.size(); }

    bool isNull(std::size_t row, std::size_t field) const;
    std::string_view value(std::size_t row, std::size_t field) const; // empty for null

private:
    std::uint32_t cellOffset(std::size_t row, std::size_t field) const;

    FieldList m_fields;
    std::size_t m_rowCount = 0;
    Bytes m_body;
    std::vector<std::uint32_t> m_rows; // offset of each row's first length prefix
};

class RowSetWriter
{
public:
    // Writes into `buffer`, emptied first: a buffer handed back from an earlier finish() keeps its
    // capacity, so a large table is encoded again without fresh pages.
    explicit RowSetWriter(const FieldList& fields, std::string buffer = {});

    // Room for the whole encoding up front: growing a large buffer step by step copies it over and over.
    void reserve(std::size_t bytes) { m_out.reserve(bytes); }
    // Notes where every `rows`-th row starts (rows 0, rows, 2 * rows, ...), so the encoding can be
    // cut into pieces that stay the same while their rows do. Call before the first value.
    void markRowGroups(std::size_t rows) { m_groupRows = rows; }
    // The offsets noted so far; everything before the first is the header and the row count.
    const std::vector<std::size_t>& rowGroupOffsets() const { return m_groupOffsets; }
    void addValue(std::string_view value);
    void addNull();
    void addOptional(const std::optional<std::string_view>& value) { value ? addValue(*value) : addNull(); }
    // Rows are complete when fieldCount values have been added to each.
    std::string finish();

    // For an encoding kept in pieces and patched row by row: one cell as addOptional writes it, and
    // the row count of a header (the encoding of no rows, which ends with the count).
    static void appendCell(std::string& out, const std::optional<std::string_view>& value);
    static void setRowCount(std::string& header, std::uint32_t rows);

private:
    void startCell();

    std::size_t m_fieldCount;
    std::size_t m_cellCount = 0;
    std::size_t m_rowCountOffset = 0;
    std::size_t m_groupRows = 0;
    std::size_t m_cellsToGroup = 0; // cells until the next group starts
    std::vector<std::size_t> m_groupOffsets;
    std::string m_out;
};

} // namespace wire
