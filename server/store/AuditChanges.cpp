/*
 * Rewrites audit `changes` so that field names stay and candidate values go. Both rewrites parse
 * into ordered_json, which keeps the members' order, and dump the result back.
 */
#include "server/store/AuditChanges.h"

#include "base/candidate/CandidateSchema.h"
#include "server/store/AuditEntry.h"

namespace AuditChanges {

namespace {
using nlohmann::ordered_json;

// Text that is no JSON object, including a failed parse, gives nothing.
std::optional<ordered_json> object(std::string_view changes)
{
    ordered_json parsed = ordered_json::parse(changes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

std::string dump(const ordered_json& changes)
{
    // Compact output; invalid UTF-8 in strings is replaced instead of throwing.
    return changes.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}
} // namespace

ordered_json value(const std::optional<std::string>& value)
{
    return value ? ordered_json(AuditEntry::ValueSet) : ordered_json(nullptr);
}

std::string masked(std::string_view changes)
{
    std::optional<ordered_json> parsed = object(changes);
    if (!parsed)
        return std::string(changes);
    for (auto& [name, v] : parsed->items()) {
        const auto field = CandidateSchema::fieldByName(name);
        // Unknown names other than previousKH keep their values, and a null stays null so that an
        // emptied field still shows.
        const bool personal = name == "previousKH" ||
                              (field && *field != CandidateSchema::Id && *field != CandidateSchema::Photo);
        if (personal && !v.is_null())
            v = AuditEntry::ValueSet;
    }
    return dump(*parsed);
}

std::string erased(std::string_view changes)
{
    std::optional<ordered_json> parsed = object(changes);
    // Unparseable text becomes {}, so nothing of it survives erasure.
    if (!parsed)
        return dump(ordered_json::object());
    for (auto& [name, v] : parsed->items()) {
        if (name != "id" && name != "line" && !v.is_null())
            v = AuditEntry::ValueErased;
    }
    return dump(*parsed);
}

} // namespace AuditChanges
