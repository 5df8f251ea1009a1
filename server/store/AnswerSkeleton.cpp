/*
 * Reduces an answer to its skeleton and later clears a deleted candidate's id out of one. Both
 * functions try the change-log codec's apply-answer form first and, when it throws its format
 * error, fall back to the web front's JSON object form.
 */
#include "server/store/AnswerSkeleton.h"

#include "base/wire/ChangeLogCodec.h"

#include <nlohmann/json.hpp>

#include <variant>

namespace AnswerSkeleton {

std::optional<Reduced> reduce(std::string_view answer)
{
    Reduced out;
    try {
        wire::ApplyAnswer decoded = wire::ChangeLogCodec::decodeAnswer(answer);
        for (wire::ApplyAnswer::Result& r : decoded.results) {
            // Results other than Applied are kept as decoded; only applied rows carry values to
            // strip.
            if (r.status != wire::ApplyAnswer::Result::Status::Applied)
                continue;
            wire::ApplyAnswer::Row idOnly;
            for (const auto& [name, value] : r.row) {
                // Only an integer id survives, so a row whose id has another type ends up empty
                // and names no candidate.
                if (name == "id" && std::holds_alternative<std::int64_t>(value)) {
                    idOnly.emplace_back(name, value);
                    out.candidates.push_back(std::get<std::int64_t>(value));
                }
            }
            r.row = std::move(idOnly);
        }
        out.answer = wire::ChangeLogCodec::encode(decoded);
        return out;
    } catch (const wire::ChangeLogFormatError&) {
    }
    // The non-throwing parse gives a discarded value for bad text, which fails is_object() below
    // and yields nothing.
    const nlohmann::json web = nlohmann::json::parse(answer, nullptr, false);
    // Accepted are {} and {"id": n}; for example {"id": 7, "x": 1} has size 2 and is refused.
    if (!web.is_object() || web.size() > 1 || (web.size() == 1 && !web.contains("id")))
        return std::nullopt;
    if (web.contains("id")) {
        if (!web["id"].is_number_integer())
            return std::nullopt;
        out.candidates.push_back(web["id"].get<std::int64_t>());
    }
    out.answer = web.dump();
    return out;
}

std::string forget(std::string_view skeleton, std::int64_t id)
{
    try {
        wire::ApplyAnswer answer = wire::ChangeLogCodec::decodeAnswer(skeleton);
        for (wire::ApplyAnswer::Result& r : answer.results) {
            // A result names `id` only when its row was reduced to that single value; id 7 matches
            // [("id", 7)] but not [("id", 8)].
            const bool named = r.status == wire::ApplyAnswer::Result::Status::Applied && r.row.size() == 1 &&
                               r.row[0].second == wire::ApplyAnswer::Value(id);
            if (!named)
                continue;
            r = wire::ApplyAnswer::Result{wire::ApplyAnswer::Result::Status::Failed, DeletedReason, {}};
            // Keeps the error count in step with the results just turned into refusals.
            ++answer.errorCount;
        }
        return wire::ChangeLogCodec::encode(answer);
    } catch (const wire::ChangeLogFormatError&) {
    }
    // The web front's: whatever it named, nothing is left of it.
    return "{}";
}

} // namespace AnswerSkeleton
