#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wire {

// An apply request as it crosses the wire: the client's pending changes, in order, each naming
// its fields as the sender does (names match without regard to ASCII case; each appears once per
// change). Which names exist is the receiver's table's business, not the wire's.
struct ChangeLog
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
        // Field name and new value: text, or null.
        std::vector<std::pair<std::string, std::optional<std::string>>> values;

        bool operator==(const Change&) const = default;
    };

    int maxErrors = 0; // -1: no limit
    std::vector<Change> changes;

    bool operator==(const ChangeLog&) const = default;
};

} // namespace wire
