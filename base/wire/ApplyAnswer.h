#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace wire {

// The server's answer to an apply request, one result per change in order.
struct ApplyAnswer
{
    // A field of a row: null, text, or a whole number (the row's key).
    using Value = std::variant<std::monostate, std::string, std::int64_t>;
    // Every field by name, as the server now holds the row.
    using Row = std::vector<std::pair<std::string, Value>>;

    struct Result
    {
        enum class Status
        {
            Applied,
            Failed,
            Skipped // not attempted: the apply had ended
        };
        Status status = Status::Skipped;
        std::string reason; // failed: for the candidate, in Chinese
        Row row;            // applied

        bool operator==(const Result&) const = default;
    };

    int errorCount = 0; // the failed results
    std::vector<Result> results;

    bool operator==(const ApplyAnswer&) const = default;
};

} // namespace wire
