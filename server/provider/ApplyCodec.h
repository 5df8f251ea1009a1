#pragma once

#include "server/provider/ApplyResult.h"
#include "server/provider/ChangeLog.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The apply request and its answer as the server reads and writes them: base/wire's
// ChangeLogCodec, with the candidate table's field names mapped to its columns.
namespace ApplyCodec {

// Throws RequestError(400) naming the offending member, or the field the table does not have.
ChangeLog parseChangeLog(std::string_view body);
std::string encodeResult(const ApplyResult& result);
// A stored answer (its AnswerSkeleton) made whole again for a repeat of its request: each applied
// row as `find` has it now, or its id alone when the row is gone.
std::string completeStored(std::string_view skeleton,
                           const std::function<std::optional<CandidateRow>(std::int64_t)>& find);
// Every field by name; id as a number, the rest as text or null.
nlohmann::json rowToJson(const CandidateRow& row);

} // namespace ApplyCodec
