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
    // The row and its photo go; the audit keeps who, when, the exam number and the reason.
    // Returns the exam number.
    static std::string remove(CandidateStore& store, std::int64_t id, const std::string& reason,
                              const StaffActor& actor);
    // The ticket number, room and verdict (ResultValues); a field not given keeps its value.
    static CandidateRow setResults(CandidateStore& store, std::int64_t id, const Values& values,
                                   const StaffActor& actor);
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
