#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wire {

// An apply request: the client's pending changes, in order. Field names the fields on the wire;
// a receiver that has mapped them to its own columns keeps the same request by column.
template <typename Field> struct BasicChangeLog
{
    struct Change
    {
        enum class Kind
        {
            Insert,
            Update
        };
        Kind kind = Kind::Insert;
        std::int64_t id = 0; // updates only: the row's key
        // Each field at most once, with its new value: text, or null.
        std::vector<std::pair<Field, std::optional<std::string>>> values;

        bool operator==(const Change&) const = default;
    };

    int maxErrors = 0; // -1: no limit
    std::vector<Change> changes;

    bool operator==(const BasicChangeLog&) const = default;
};

// As it crosses the wire, fields by name (matched without regard to ASCII case). Which names
// exist is the receiver's table's business, not the wire's.
using ChangeLog = BasicChangeLog<std::string>;

} // namespace wire
