#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>

namespace wire {

class JsonFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One JSON document, refusing what a plain parse lets through: a member name twice in one
// object (where it would keep the last), nesting deeper than maxDepth, and numbers outside
// the range of a double. Throws JsonFormatError, never anything else of the JSON library.
nlohmann::json parseStrictJson(std::string_view text, int maxDepth);

} // namespace wire
