/*
 * Looks up the candidate table's fixed column list by position or by name, and turns it into wire
 * field descriptors in that same order.
 */
#include "base/candidate/CandidateSchema.h"

namespace CandidateSchema {

namespace {
char lower(char c)
{
    // Only ASCII letters are folded; every other byte must match exactly.
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
} // namespace

const Column& column(int field)
{
    // field must be in 0 to FieldCount-1; it indexes the table unchecked.
    return ColumnTable[field];
}

QString columnName(int field)
{
    return QString::fromLatin1(ColumnTable[field].name.data(), qsizetype(ColumnTable[field].name.size()));
}

QString columnLabel(int field)
{
    return QString::fromUtf8(ColumnTable[field].label.data(), qsizetype(ColumnTable[field].label.size()));
}

std::optional<int> fieldByName(std::string_view name)
{
    for (int i = 0; i < FieldCount; ++i) {
        const std::string_view n = ColumnTable[i].name;
        if (n.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t k = 0; k < n.size() && same; ++k)
            same = lower(n[k]) == lower(name[k]);
        if (same)
            return i;
    }
    return std::nullopt;
}

wire::FieldList descriptors(const std::array<bool, FieldCount>& required)
{
    wire::FieldList fields;
    fields.reserve(FieldCount);
    for (int i = 0; i < FieldCount; ++i) {
        const Column& c = ColumnTable[i];
        // KH is marked required whatever `required` says.
        fields.push_back({std::string(c.name), c.type, c.size, required[i] || i == KH});
    }
    return fields;
}

} // namespace CandidateSchema
