/*
 * Keeps a decoded wire::RowSet as the base, with two overlays over it. m_changed maps base indexes
 * to full replacement rows, and m_added holds rows that follow the base. Indexes run from 0 to
 * count()-1, base rows first. changedRow decides whether an index is served from an overlay or
 * from the base, and cell, row and rawCell follow that choice. reset swaps in a new base and
 * empties both overlays, because their indexes only mean something against the old base.
 */
#include "platform/dataset/RowStore.h"

void RowStore::reset(wire::RowSet base)
{
    // Destroy the old rows first: assigning over them would keep the old body's buffer
    // (a string keeps its capacity when an empty one is assigned), so a closed dataset
    // would go on holding the whole table.
    {
        wire::RowSet released = std::move(m_base);
    }
    m_base = std::move(base);
    m_changed.clear();
    m_added.clear();
}

void RowStore::clear()
{
    reset(wire::RowSet());
}

// Any index at or past the base count is taken as an added row, so callers must keep row below
// count(). With 5 base rows and 2 added, row 6 gives m_added[1]. The empty check spares a hash
// lookup on unchanged tables.
const RowStore::Row* RowStore::changedRow(int row) const
{
    const auto baseCount = int(m_base.rowCount());
    if (row >= baseCount)
        return &m_added[std::size_t(row - baseCount)];
    if (m_changed.empty())
        return nullptr;
    const auto it = m_changed.find(row);
    return it == m_changed.end() ? nullptr : &it->second;
}

// isNull is asked before value, so a null stays distinct from an empty string; base bytes are
// decoded as UTF-8 only here, on each read.
RowStore::Cell RowStore::cell(int row, int field) const
{
    if (const Row* r = changedRow(row))
        return (*r)[std::size_t(field)];
    if (m_base.isNull(std::size_t(row), std::size_t(field)))
        return std::nullopt;
    const std::string_view v = m_base.value(std::size_t(row), std::size_t(field));
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

// An overlay row is copied whole; a base row is assembled cell by cell, decoding every field.
RowStore::Row RowStore::row(int row) const
{
    if (const Row* r = changedRow(row))
        return *r;
    Row values(static_cast<std::size_t>(fieldCount()));
    for (int f = 0; f < fieldCount(); ++f)
        values[std::size_t(f)] = cell(row, f);
    return values;
}

// The view points into the base's buffer and stays valid only until the next reset or clear.
bool RowStore::rawCell(int row, int field, std::string_view& value, bool& isNull) const
{
    if (changedRow(row))
        return false;
    isNull = m_base.isNull(std::size_t(row), std::size_t(field));
    value = m_base.value(std::size_t(row), std::size_t(field));
    return true;
}

// For an added row the slot must already exist, since the vector is indexed directly. For a base
// row the overlay entry is inserted or replaced.
void RowStore::setRow(int row, Row values)
{
    const auto baseCount = int(m_base.rowCount());
    if (row >= baseCount)
        m_added[std::size_t(row - baseCount)] = std::move(values);
    else
        m_changed[row] = std::move(values);
}

// With 5 base rows and none added, the new row gets index 5.
int RowStore::append(Row values)
{
    m_added.push_back(std::move(values));
    return count() - 1;
}

// Base indexes and indexes past the end are ignored without error.
void RowStore::removeAdded(int row)
{
    const auto baseCount = int(m_base.rowCount());
    if (row < baseCount || row >= count())
        return;
    m_added.erase(m_added.begin() + (row - baseCount));
}
