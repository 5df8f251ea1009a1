#pragma once

#include "FieldDescriptor.h"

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
// cell is an offset into it, so opening a large table costs one pass over the bytes.
// Layout (little-endian), see docs/protocol.md:
//   "TRRS" u8 version=1 | u32 header length | header JSON {"fields":[...]} |
//   u32 row count | per row, per field: u32 length (0xFFFFFFFF = null) + UTF-8 bytes
class RowSet
{
public:
    static RowSet decode(std::string body); // throws RowSetFormatError

    const FieldList& fields() const noexcept { return m_fields; }
    std::size_t rowCount() const noexcept { return m_rowCount; }
    std::size_t fieldCount() const noexcept { return m_fields.size(); }

    bool isNull(std::size_t row, std::size_t field) const;
    std::string_view value(std::size_t row, std::size_t field) const; // empty for null

private:
    std::uint32_t cellOffset(std::size_t row, std::size_t field) const
    {
        return m_cells[row * m_fields.size() + field];
    }

    FieldList m_fields;
    std::size_t m_rowCount = 0;
    std::string m_body;
    std::vector<std::uint32_t> m_cells; // offset of each cell's length prefix
};

class RowSetWriter
{
public:
    explicit RowSetWriter(const FieldList& fields);

    // Room for the whole encoding up front: growing a large buffer step by step copies it over and over.
    void reserve(std::size_t bytes) { m_out.reserve(bytes); }
    void addValue(std::string_view value);
    void addNull();
    void addOptional(const std::optional<std::string_view>& value) { value ? addValue(*value) : addNull(); }
    // Rows are complete when fieldCount values have been added to each.
    std::string finish();

private:
    std::size_t m_fieldCount;
    std::size_t m_cellCount = 0;
    std::size_t m_rowCountOffset = 0;
    std::string m_out;
};

} // namespace wire
