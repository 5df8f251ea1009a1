/*
 * Parses one JSON document through nlohmann's callback parser, which reports each object start,
 * object end and member key together with its nesting depth. A stack of name sets, one per open
 * object, catches a name repeated within the same object. Any error the library raises itself is
 * rethrown as a Syntax JsonFormatError.
 */
#include "base/wire/StrictJson.h"

#include <set>
#include <string>
#include <vector>

namespace wire {

nlohmann::json parseStrictJson(std::string_view text, int maxDepth)
{
    using nlohmann::json;
    std::vector<std::set<std::string>> names; // per open object, the member names seen
    std::string topMember;                    // the top-level member being read
    const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth > maxDepth)
            throw JsonFormatError("JSON nested more than " + std::to_string(maxDepth) + " levels deep",
                                  JsonFormatError::Fault::TooDeep, topMember.substr(0, 40));
        switch (event) {
        case json::parse_event_t::object_start:
            names.emplace_back();
            break;
        case json::parse_event_t::object_end:
            if (!names.empty())
                names.pop_back();
            break;
        case json::parse_event_t::key: {
            // Members of the top-level object arrive at depth 1, so topMember names the branch a
            // too-deep error is blamed on; like the duplicate name, it is cut to 40 characters.
            const std::string& name = parsed.get_ref<const std::string&>();
            if (depth == 1)
                topMember = name;
            if (!names.empty() && !names.back().insert(name).second)
                throw JsonFormatError("member \"" + name.substr(0, 40) + "\" given twice",
                                      JsonFormatError::Fault::DuplicateMember, name.substr(0, 40));
            break;
        }
        default:
            break;
        }
        // Returning true keeps every element: the callback only checks and never filters.
        return true;
    };
    try {
        return json::parse(text.begin(), text.end(), check);
    } catch (const json::exception& e) {
        throw JsonFormatError(e.what());
    }
}

} // namespace wire
