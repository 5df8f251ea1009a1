#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// The one rule of what the audit's `changes` keep of a candidate: which fields were set (to a
// value, or emptied), never the values. The exam number is kept once per line, in the `kh`
// column, and goes too when the candidate's personal data is erased.
namespace AuditChanges {

// A field's new value as `changes` records it: AuditEntry::ValueSet, or null when emptied.
nlohmann::ordered_json value(const std::optional<std::string>& value);

// `changes` as written before this rule: every candidate field (the row's id and the photo's
// description aside) and an earlier exam number ("previousKH") masked as value() would have; the
// rest, and text that is no JSON object, as it was.
std::string masked(std::string_view changes);

// `changes` of a line of a candidate whose personal data is erased: only the row's id and a file's
// line number keep their values, every other member becomes AuditEntry::ValueErased (a photo's
// file is named by the exam number).
std::string erased(std::string_view changes);

} // namespace AuditChanges
