#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace wire {

class JsonFormatError : public std::runtime_error
{
public:
    enum class Fault
    {
        Syntax, // not JSON, or a number beyond a double
        DuplicateMember,
        TooDeep,
    };

    explicit JsonFormatError(const std::string& what, Fault fault = Fault::Syntax, std::string member = {})
        : std::runtime_error(what), m_fault(fault), m_member(std::move(member))
    {
    }

    Fault fault() const noexcept { return m_fault; }
    // The member at fault: the name given twice, or the top-level member whose value nests too
    // deep (empty when the document itself is not an object).
    const std::string& member() const noexcept { return m_member; }

private:
    Fault m_fault;
    std::string m_member;
};

// One JSON document, refusing what a plain parse lets through: a member name twice in one
// object (where it would keep the last), nesting deeper than maxDepth, and numbers outside
// the range of a double. Throws JsonFormatError, never anything else of the JSON library.
nlohmann::json parseStrictJson(std::string_view text, int maxDepth);

} // namespace wire
