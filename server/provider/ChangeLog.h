#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A decoded apply request: the client's pending changes, in order.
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
        std::int64_t id = 0; // updates only
        // Field position and new value; a field appears at most once.
        std::vector<std::pair<int, std::optional<std::string>>> values;
    };

    int maxErrors = 0; // -1: no limit
    std::vector<Change> changes;
};
