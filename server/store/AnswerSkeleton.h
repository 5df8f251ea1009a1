#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What apply_keys keeps of an answer: only what a repeat of the request needs, nothing of a
// person. An apply's answer (base/wire's ApplyAnswer) keeps each result's status, a refusal's
// reason (which never quotes a value) and an applied row's id alone; the repeat completes each row
// from the table as it is then. The web front's own answers ({} or {"id": n}) hold no more already.
namespace AnswerSkeleton {

struct Reduced
{
    std::string answer;
    std::vector<std::int64_t> candidates; // the ids it names: a delete of one removes the key
};

// Nothing when `answer` is neither form.
std::optional<Reduced> reduce(std::string_view answer);

// A skeleton once candidate `id` is deleted: each of its applied results becomes a refusal with
// DeletedReason (a repeat of the request must neither apply it again nor show the row), and the
// web front's {"id": id} becomes {}. The key stays, tied to no one, with ForgottenRequest as its
// request's digest, until it expires.
std::string forget(std::string_view skeleton, std::int64_t id);
inline constexpr const char* DeletedReason = "这名考生的报名记录已被招生办公室删除";
// The digest of a request whose candidate was deleted: not kept, since it was made of the person's
// values; a repeat under the key gets the answer whatever its body.
inline constexpr const char* ForgottenRequest = "-";

} // namespace AnswerSkeleton
