/*
 * Keeps the candidate rows' encoded cells in groups ascending by id, each group with its ids, row
 * start offsets and a cached zstd frame, plus a header carrying the row count. Every mutation
 * clears the frame of the group it touches and calls changed(), which drops the cached plain and
 * compressed bodies. plain() and compressed() rebuild those bodies on their next call, and
 * compressed() encodes only the groups whose frame is empty.
 */
#include "server/provider/EncodedTable.h"

#include "base/wire/RowSet.h"
#include "base/wire/ZstdEncoder.h"
#include "server/store/CandidateRow.h"

#include <algorithm>
#include <charconv>

// A group size of 0 becomes 1, so the split threshold 2 * m_rowsPerGroup is never 0.
EncodedTable::EncodedTable(const wire::FieldList& fields, std::size_t rowsPerGroup)
    : m_rowsPerGroup(std::max<std::size_t>(1, rowsPerGroup)), m_header(wire::RowSetWriter(fields).finish())
{
}

void EncodedTable::clear()
{
    m_groups.clear();
    m_rows = 0;
    changed();
}

void EncodedTable::changed()
{
    // Only the pointers are reset, so a caller still holding the previous shared body keeps it
    // intact while the next call rebuilds.
    m_plain.reset();
    m_compressed.reset();
    // The header holds the row count: its frame is made again only when that changed.
    if (m_headerRows != m_rows) {
        wire::RowSetWriter::setRowCount(m_header, std::uint32_t(m_rows));
        m_headerRows = m_rows;
        m_headerFrame.clear();
    }
}

void EncodedTable::append(CandidateStore::Cells cells)
{
    // A missing or unparsable id cell leaves the id at 0. Rows are not sorted here, so append must
    // receive rows in ascending id for groupOf and put to find them.
    std::int64_t id = 0;
    if (cells[CandidateSchema::Id])
        std::from_chars(cells[CandidateSchema::Id]->data(),
                        cells[CandidateSchema::Id]->data() + cells[CandidateSchema::Id]->size(), id);
    if (m_groups.empty() || m_groups.back().ids.size() >= m_rowsPerGroup) {
        m_groups.emplace_back();
        // About what a group of rows takes, so that appending copies it over seldom.
        m_groups.back().bytes.reserve(m_rowsPerGroup * 320);
    }
    Group& g = m_groups.back();
    g.starts.push_back(g.bytes.size());
    g.ids.push_back(id);
    for (const auto& cell : cells)
        wire::RowSetWriter::appendCell(g.bytes, cell);
    g.frame.clear();
    ++m_rows;
    changed();
}

std::string EncodedTable::encodeRow(const CandidateRow& row)
{
    std::string bytes;
    for (const auto& value : row.values)
        wire::RowSetWriter::appendCell(bytes, value ? std::optional<std::string_view>(*value) : std::nullopt);
    return bytes;
}

std::size_t EncodedTable::groupOf(std::int64_t id) const
{
    // The first group whose last row is at or after the id; past the end, the last group.
    const auto it = std::lower_bound(m_groups.begin(), m_groups.end(), id,
                                     [](const Group& g, std::int64_t v) { return g.ids.back() < v; });
    // Every group holds at least one id, since remove erases a group it empties, so ids.back() is
    // defined; callers check for no groups first, because size() - 1 would wrap. With last ids 10,
    // 20, 30, id 15 maps to group 1 and id 35 to group 2.
    return it == m_groups.end() ? m_groups.size() - 1 : std::size_t(it - m_groups.begin());
}

void EncodedTable::put(const CandidateRow& row)
{
    const std::string bytes = encodeRow(row);
    if (m_groups.empty())
        m_groups.emplace_back();
    Group& g = m_groups[m_groups.front().ids.empty() ? 0 : groupOf(row.id)];
    const auto at = std::lower_bound(g.ids.begin(), g.ids.end(), row.id);
    const std::size_t i = std::size_t(at - g.ids.begin());
    const std::size_t start = i < g.starts.size() ? g.starts[i] : g.bytes.size();
    // This is the shift for the later starts: replacing 50 bytes of cells with 60 gives 10, and
    // inserting 60 new bytes gives 60.
    std::ptrdiff_t grown = std::ptrdiff_t(bytes.size());
    if (at != g.ids.end() && *at == row.id) {
        const std::size_t end = i + 1 < g.starts.size() ? g.starts[i + 1] : g.bytes.size();
        g.bytes.replace(start, end - start, bytes);
        grown -= std::ptrdiff_t(end - start);
    } else {
        g.bytes.insert(start, bytes);
        g.ids.insert(at, row.id);
        g.starts.insert(g.starts.begin() + std::ptrdiff_t(i), start);
        ++m_rows;
    }
    // The loop begins after i because on insert starts[i] already holds the new row's start.
    for (std::size_t k = i + 1; k < g.starts.size(); ++k)
        g.starts[k] = std::size_t(std::ptrdiff_t(g.starts[k]) + grown);
    g.frame.clear();
    // A group grown to twice its size is cut in two, so that a patch stays small.
    if (g.ids.size() >= 2 * m_rowsPerGroup) {
        // With 100 rows per group, a group that reaches 200 keeps rows 0 to 99 and hands rows 100
        // to 199, with starts rebased by cut, to a new group placed right after it.
        const std::size_t half = g.ids.size() / 2;
        Group second;
        const std::size_t cut = g.starts[half];
        second.bytes = g.bytes.substr(cut);
        second.ids.assign(g.ids.begin() + std::ptrdiff_t(half), g.ids.end());
        for (std::size_t k = half; k < g.starts.size(); ++k)
            second.starts.push_back(g.starts[k] - cut);
        g.bytes.resize(cut);
        g.ids.resize(half);
        g.starts.resize(half);
        // The index is taken before the insert, which may reallocate m_groups and leave g
        // dangling.
        const std::size_t index = std::size_t(&g - m_groups.data());
        m_groups.insert(m_groups.begin() + std::ptrdiff_t(index) + 1, std::move(second));
    }
    changed();
}

void EncodedTable::remove(std::int64_t id)
{
    if (m_groups.empty())
        return;
    const std::size_t index = groupOf(id);
    Group& g = m_groups[index];
    const auto at = std::lower_bound(g.ids.begin(), g.ids.end(), id);
    // An absent id returns early, so the caches stay valid.
    if (at == g.ids.end() || *at != id)
        return;
    const std::size_t i = std::size_t(at - g.ids.begin());
    const std::size_t start = g.starts[i];
    const std::size_t end = i + 1 < g.starts.size() ? g.starts[i + 1] : g.bytes.size();
    g.bytes.erase(start, end - start);
    g.ids.erase(at);
    g.starts.erase(g.starts.begin() + std::ptrdiff_t(i));
    for (std::size_t k = i; k < g.starts.size(); ++k)
        g.starts[k] -= end - start;
    g.frame.clear();
    if (g.ids.empty())
        m_groups.erase(m_groups.begin() + std::ptrdiff_t(index));
    --m_rows;
    changed();
}

std::shared_ptr<const std::string> EncodedTable::plain()
{
    if (m_plain)
        return m_plain;
    std::size_t size = m_header.size();
    for (const Group& g : m_groups)
        size += g.bytes.size();
    auto out = std::make_shared<std::string>();
    out->reserve(size);
    *out += m_header;
    for (const Group& g : m_groups)
        *out += g.bytes;
    m_plain = std::move(out);
    return m_plain;
}

std::shared_ptr<const std::string> EncodedTable::compressed(wire::ZstdEncoder& encoder)
{
    if (m_compressed)
        return m_compressed;
    // The counters are reset only when the coding is rebuilt, so a cached return leaves the counts
    // of the last rebuild.
    m_compressedFrames = 0;
    m_keptFrames = 0;
    // A frame that is not empty is still valid, because every change to its bytes clears it; the
    // header frame is cleared only when the row count changed.
    const auto frame = [&](const std::string& plain, std::string& f) {
        if (!f.empty()) {
            ++m_keptFrames;
            return;
        }
        encoder.appendFrame(plain, f);
        ++m_compressedFrames;
    };
    frame(m_header, m_headerFrame);
    std::size_t size = m_headerFrame.size();
    for (Group& g : m_groups) {
        frame(g.bytes, g.frame);
        size += g.frame.size();
    }
    auto out = std::make_shared<std::string>();
    out->reserve(size);
    *out += m_headerFrame;
    for (const Group& g : m_groups)
        *out += g.frame;
    m_compressed = std::move(out);
    return m_compressed;
}
