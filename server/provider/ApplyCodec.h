#pragma once

#include "server/provider/ApplyResult.h"
#include "server/provider/ChangeLog.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

// The JSON of the apply request and its answer (docs/protocol.md, "The change log").
namespace ApplyCodec {

// Throws RequestError(400) naming the offending member.
ChangeLog parseChangeLog(std::string_view body);
std::string encodeResult(const ApplyResult& result);
// Every field by name; id as a number, the rest as text or null.
nlohmann::json rowToJson(const CandidateRow& row);

} // namespace ApplyCodec
