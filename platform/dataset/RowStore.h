#pragma once

#include "base/wire/RowSet.h"

#include <QString>

#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

// The dataset's rows: the fetched row set exactly as it arrived, plus copies of the rows
// changed or added since. Opening a large table thus costs the decode alone; a cell becomes
// a QString only when somebody reads it.
class RowStore
{
public:
    using Cell = std::optional<QString>; // nullopt is a null value
    using Row = std::vector<Cell>;

    void reset(wire::RowSet base);
    void clear();

    const wire::FieldList& fields() const { return m_base.fields(); }
    int fieldCount() const { return int(m_base.fieldCount()); }
    int count() const { return int(m_base.rowCount() + m_added.size()); }

    Cell cell(int row, int field) const;
    Row row(int row) const;
    // The received bytes of a cell of a row never changed since the fetch; false for a
    // changed or added row, whose cells only cell() gives.
    bool rawCell(int row, int field, std::string_view& value, bool& isNull) const;

    void setRow(int row, Row values);
    int append(Row values); // returns the new row's index
    // Removes an added row; the rows after it move up by one. Fetched rows cannot be removed.
    void removeAdded(int row);

private:
    const Row* changedRow(int row) const;

    wire::RowSet m_base;
    std::unordered_map<int, Row> m_changed; // base rows changed locally, by index
    std::vector<Row> m_added;               // rows after the base ones
};
