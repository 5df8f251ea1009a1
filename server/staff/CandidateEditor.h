#pragma once

#include "server/store/CandidateRow.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CandidateStore;
struct ProviderRules;
struct StaffActor;

// What the staff change in one candidate's row, each in one transaction with its audit line.
// A refusal throws RequestError (404: no such row; 422: the reason, in Chinese) and writes nothing.
class CandidateEditor
{
public:
    // Field position and new value (null: empty).
    using Values = std::vector<std::pair<int, std::optional<std::string>>>;

    // A registration corrected: positions 1 to 7 only, and the row afterwards keeps the rules of a
    // registration (RegistrationCheck, a KH no other row has); sex follows the identity number.
    // The registration deadline does not apply. Returns the row as stored.
    static CandidateRow correct(CandidateStore& store, const ProviderRules& rules, std::int64_t id,
                                const Values& values, const StaffActor& actor);
    // The row, its photo, its web sign-in and the stored answers that name it go, and nothing of
    // them stays in the database's files (CandidateStore::reclaimSpace); the audit keeps who, when,
    // the exam number and the reason. Returns the exam number.
    static std::string remove(CandidateStore& store, std::int64_t id, const std::string& reason,
                              const StaffActor& actor);
    // The ticket number, room and verdict (ResultValues), and the entrance-exam score under the
    // candidate's own rule (base/rules/Score, normalised as typed; null or empty clears it); a
    // field not given keeps its value. A score is set only where the verdict (as it ends up) is
    // 合格; a verdict that leaves 合格 keeps the score unless the request clears it too.
    static CandidateRow setResults(CandidateStore& store, const ProviderRules& rules, std::int64_t id,
                                   const Values& values, const StaffActor& actor);

    // The same room or verdict for many candidates at once, in one transaction with an audit
    // line per candidate whose row changes; `clearScore` also clears the score of those whose
    // verdict leaves 合格. Preview writes nothing and answers what would change.
    struct BatchChange
    {
        std::int64_t id = 0;
        std::string kh;
        std::optional<std::string> kcBefore, kcAfter;
        std::optional<std::string> verdictBefore, verdictAfter;
        std::optional<std::string> score; // before
        bool scoreCleared = false;        // (would be) cleared with it
        bool changed() const { return kcBefore != kcAfter || verdictBefore != verdictAfter || scoreCleared; }
    };
    struct Batch
    {
        std::optional<std::optional<std::string>> kc;        // unset: kept; null: cleared
        std::optional<std::optional<std::string>> ceshihege; // unset: kept; null: cleared
        bool clearScore = false;
    };
    static std::vector<BatchChange> batch(CandidateStore& store, const std::vector<std::int64_t>& ids,
                                          const Batch& batch, bool preview, const StaffActor& actor);
    static constexpr std::size_t MaxBatch = 100000;
    // A new 查询码 for the web front, once the office has checked the candidate's papers: the old
    // one stops working and every web session of the candidate ends. The code is returned once and
    // kept nowhere (the audit notes that one was issued); `row` is the candidate's.
    struct IssuedCode
    {
        std::string code;
        std::string issuedAt;
        CandidateRow row;
    };
    static IssuedCode issueAccessCode(CandidateStore& store, std::int64_t id, const StaffActor& actor);

    static constexpr int MaxReasonLength = 200;
};
