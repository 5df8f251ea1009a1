/*
 * Reads and writes a binary row set. The layout is four magic bytes, a version byte and a 32-bit
 * little-endian header length. A JSON header listing the fields follows, then a 32-bit row count.
 * Then come the rows, each with its cells in field order. A cell is a 32-bit length and that many
 * bytes, or NullLength alone for null. decode checks the whole body once and records each row's
 * start offset, and cell reads walk from there. RowSetWriter writes the same layout with a zero
 * row count that finish patches from the number of cells written.
 */
#include "base/wire/RowSet.h"

#include "base/wire/StrictJson.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace wire {

namespace {
constexpr char Magic[4] = {'T', 'R', 'R', 'S'};
constexpr std::uint8_t Version = 1;
constexpr std::uint32_t NullLength = 0xFFFFFFFFu;
// Far beyond any table of ours, small enough that nothing derived from them overflows.
constexpr std::size_t MaxFields = 1024;
constexpr std::size_t MaxFieldNameBytes = 256;
constexpr std::int64_t MaxFieldSize = 1 << 20;

// Little-endian: the low byte goes first.
void putU32(std::string& out, std::uint32_t v)
{
    char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
    out.append(b, 4);
}

// The caller guarantees four bytes at pos. Reading through unsigned char keeps high bytes from
// sign-extending.
std::uint32_t getU32(std::string_view in, std::size_t pos)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in.data() + pos);
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
} // namespace

std::string_view fieldTypeName(FieldType type)
{
    switch (type) {
    case FieldType::Integer:
        return "integer";
    case FieldType::String:
        return "string";
    case FieldType::Graphic:
        return "graphic";
    }
    // Reached only for a value outside the enum's three named members.
    return "string";
}

// On false, type is left untouched.
bool parseFieldType(std::string_view name, FieldType& type)
{
    for (FieldType t : {FieldType::Integer, FieldType::String, FieldType::Graphic}) {
        if (fieldTypeName(t) == name) {
            type = t;
            return true;
        }
    }
    return false;
}

// The RowSet takes ownership of the body, so views into it stay valid as long as the RowSet lives.
RowSet RowSet::decode(Bytes body)
{
    RowSet rs;
    rs.m_body = std::move(body);
    const std::string_view b = rs.m_body.view();
    // Nine bytes are the minimum: four magic bytes, one version byte, four header-length bytes.
    if (b.size() < 9 || std::memcmp(b.data(), Magic, 4) != 0)
        throw RowSetFormatError("not a row set");
    // Cells are addressed by 32-bit offsets.
    if (b.size() > std::size_t(NullLength))
        throw RowSetFormatError("row set too large");
    if (std::uint8_t(b[4]) != Version)
        throw RowSetFormatError("unsupported row set version");
    const std::uint32_t headerLen = getU32(b, 5);
    std::size_t pos = 9;
    // Comparing with the bytes left, not pos + headerLen, keeps the sum from overflowing.
    if (headerLen > b.size() - pos)
        throw RowSetFormatError("truncated row set header");

    // The header is small and fixed in form: anything unexpected in it is refused, never converted.
    nlohmann::json header;
    try {
        header = parseStrictJson(b.substr(pos, headerLen), 4);
    } catch (const JsonFormatError& e) {
        throw RowSetFormatError(std::string("bad row set header: ") + e.what());
    }
    if (!header.is_object() || !header.contains("fields") || !header["fields"].is_array())
        throw RowSetFormatError("bad row set header: no field list");
    // The field count is checked before the loop, so at most 1024 descriptors are built.
    if (header["fields"].size() > MaxFields)
        throw RowSetFormatError("bad row set header: too many fields");
    for (const auto& f : header["fields"]) {
        if (!f.is_object())
            throw RowSetFormatError("bad row set header: a field is not an object");
        FieldDescriptor d;
        const auto name = f.find("name");
        const auto type = f.find("type");
        // A name must be text, non-empty and at most 256 bytes.
        if (name == f.end() || !name->is_string() || name->get_ref<const std::string&>().empty() ||
            name->get_ref<const std::string&>().size() > MaxFieldNameBytes)
            throw RowSetFormatError("bad row set header: field name");
        d.name = name->get<std::string>();
        if (type == f.end() || !type->is_string() || !parseFieldType(type->get<std::string>(), d.type))
            throw RowSetFormatError("unknown field type");
        // size is optional and defaults to 0. Bounding it to 1 << 20 makes the int cast exact.
        if (const auto size = f.find("size"); size != f.end()) {
            if (!size->is_number_integer() || size->get<std::int64_t>() < 0 ||
                size->get<std::int64_t>() > MaxFieldSize)
                throw RowSetFormatError("bad row set header: field size");
            d.size = int(size->get<std::int64_t>());
        }
        if (const auto required = f.find("required"); required != f.end()) {
            if (!required->is_boolean())
                throw RowSetFormatError("bad row set header: field required");
            d.required = required->get<bool>();
        }
        // Names match byte for byte, case included. A quadratic scan is bounded by the 1024-field
        // limit.
        for (const auto& other : rs.m_fields) {
            if (other.name == d.name)
                throw RowSetFormatError("bad row set header: field name given twice");
        }
        rs.m_fields.push_back(std::move(d));
    }
    // At least one field is needed, or rows would hold no cells and the counts below would mean
    // nothing.
    if (rs.m_fields.empty())
        throw RowSetFormatError("row set without fields");
    pos += headerLen;

    if (b.size() - pos < 4)
        throw RowSetFormatError("truncated row set");
    rs.m_rowCount = getU32(b, pos);
    pos += 4;
    // Each cell needs at least its 4-byte prefix: reject counts the body cannot hold
    // before reserving memory for them.
    const std::size_t cellCount = rs.m_rowCount * rs.m_fields.size();
    if (cellCount > (b.size() - pos) / 4)
        throw RowSetFormatError("row count exceeds the body");
    if (b.size() > std::size_t(NullLength))
        throw RowSetFormatError("row set too large");
    // One start offset per row. Each fits in 32 bits because the body was limited to NullLength
    // bytes.
    rs.m_rows.resize(rs.m_rowCount);
    const std::size_t fieldCount = rs.m_fields.size();
    for (std::size_t row = 0; row < rs.m_rowCount; ++row) {
        rs.m_rows[row] = std::uint32_t(pos);
        for (std::size_t f = 0; f < fieldCount; ++f) {
            if (b.size() - pos < 4)
                throw RowSetFormatError("truncated row set");
            const std::uint32_t len = getU32(b, pos);
            pos += 4;
            // A null cell has no payload; any other length must fit in what is left.
            if (len != NullLength) {
                if (len > b.size() - pos)
                    throw RowSetFormatError("truncated row set value");
                pos += len;
            }
        }
    }
    // The body must end exactly at the last cell.
    if (pos != b.size())
        throw RowSetFormatError("trailing bytes after row set");
    return rs;
}

// Walks past the earlier cells of the row, so the cost grows with the field index. There is no
// bounds check: row must be below the row count and field below the field count.
std::uint32_t RowSet::cellOffset(std::size_t row, std::size_t field) const
{
    std::uint32_t pos = m_rows[row];
    for (std::size_t f = 0; f < field; ++f) {
        const std::uint32_t len = getU32(m_body.view(), pos);
        pos += 4 + (len == NullLength ? 0 : len);
    }
    return pos;
}

bool RowSet::isNull(std::size_t row, std::size_t field) const
{
    return getU32(m_body.view(), cellOffset(row, field)) == NullLength;
}

// Null and empty text both give an empty view; isNull tells them apart. The view points into
// m_body.
std::string_view RowSet::value(std::size_t row, std::size_t field) const
{
    const std::uint32_t off = cellOffset(row, field);
    const std::uint32_t len = getU32(m_body.view(), off);
    if (len == NullLength)
        return {};
    return std::string_view(m_body.data() + off + 4, len);
}

// The buffer is taken for its capacity and cleared. The header always writes size and required for
// every field.
RowSetWriter::RowSetWriter(const FieldList& fields, std::string buffer)
    : m_fieldCount(fields.size()), m_out(std::move(buffer))
{
    m_out.clear();
    nlohmann::json header;
    header["fields"] = nlohmann::json::array();
    for (const auto& f : fields) {
        header["fields"].push_back({{"name", f.name},
                                    {"type", std::string(fieldTypeName(f.type))},
                                    {"size", f.size},
                                    {"required", f.required}});
    }
    const std::string h = header.dump();
    m_out.append(Magic, 4);
    m_out.push_back(char(Version));
    putU32(m_out, std::uint32_t(h.size()));
    m_out += h;
    // Remembers where the row-count placeholder sits, so that finish can overwrite it.
    m_rowCountOffset = m_out.size();
    putU32(m_out, 0);
}

// With m_groupRows zero nothing is recorded. Otherwise the output offset of each group's first
// cell is pushed. For example, groups of 100 rows of 5 fields record an offset every 500 cells.
void RowSetWriter::startCell()
{
    if (m_groupRows == 0)
        return;
    if (m_cellsToGroup == 0) {
        m_groupOffsets.push_back(m_out.size());
        m_cellsToGroup = m_groupRows * m_fieldCount;
    }
    --m_cellsToGroup;
}

void RowSetWriter::addValue(std::string_view value)
{
    // The length check comes before startCell, so a refused value leaves no group offset behind.
    if (value.size() >= NullLength)
        throw RowSetFormatError("value too long");
    startCell();
    putU32(m_out, std::uint32_t(value.size()));
    m_out.append(value);
    ++m_cellCount;
}

void RowSetWriter::addNull()
{
    startCell();
    putU32(m_out, NullLength);
    ++m_cellCount;
}

// Writes a cell into any string, without counting or grouping it.
void RowSetWriter::appendCell(std::string& out, const std::optional<std::string_view>& value)
{
    if (!value) {
        putU32(out, NullLength);
        return;
    }
    if (value->size() >= NullLength)
        throw RowSetFormatError("value too long");
    putU32(out, std::uint32_t(value->size()));
    out.append(*value);
}

// Overwrites the last four bytes of header, so header must end with the row-count field.
void RowSetWriter::setRowCount(std::string& header, std::uint32_t rows)
{
    if (header.size() < 4)
        throw RowSetFormatError("no row count");
    for (std::size_t i = 0; i < 4; ++i)
        header[header.size() - 4 + i] = char((rows >> (8 * i)) & 0xFF);
}

std::string RowSetWriter::finish()
{
    // A partly written row, or a writer with no fields, is refused. With 7 cells and 3 fields, 7 %
    // 3 is 1.
    if (m_fieldCount == 0 || m_cellCount % m_fieldCount != 0)
        throw RowSetFormatError("incomplete row");
    const auto rows = std::uint32_t(m_cellCount / m_fieldCount);
    for (int i = 0; i < 4; ++i)
        m_out[m_rowCountOffset + i] = char((rows >> (8 * i)) & 0xFF);
    // The output is moved out, so the writer's buffer is left unspecified.
    return std::move(m_out);
}

} // namespace wire
