#pragma once

#include "server/staff/ImportMode.h"
#include "server/store/CandidateWriter.h"
#include "server/store/ErasedCount.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CandidateStore;
struct ServerCalendar;
struct StaffActor;

// The end of a candidate's data, once the admission is over: the rows of the candidates the office
// marks go for good, with their photos, web sign-ins, stored answers and the exam numbers and
// values of their audit lines (CandidateWriter::erase), and the database's files are rewritten
// without them (CandidateStore::reclaimSpace). What the office reports stays: the counts per
// subject, room and verdict. The run is audited by its counts alone.
//
// Previewed first: a preview says what would go and gives a token for exactly those candidates;
// the run must bring it, and is refused when the candidates to erase are no longer the same.
class PersonalDataErasure
{
public:
    enum class Scope
    {
        NotPassed, // every candidate whose verdict is not 合格: 不合格, or none (did not take the test)
        Listed,    // the candidates of the office's list of exam numbers
        All
    };
    static std::optional<Scope> scopeByName(std::string_view name);
    static const char* scopeName(Scope scope);

    struct Request
    {
        Scope scope = Scope::NotPassed;
        std::vector<std::string> examNumbers; // Listed: 12-digit exam numbers
    };

    struct Summary
    {
        bool preview = true;
        bool written = false;
        Scope scope = Scope::NotPassed;
        std::string token;                 // names the candidates a preview found
        CandidateWriter::Erased erased;    // what went (or, in a preview, would go)
        std::vector<ErasedCount> counts;   // those candidates by subject, room and verdict
        std::vector<std::string> notFound; // exam numbers of the list that no row has
        bool filesRewritten = false;       // after a run: nothing of them left in the files
        QString text() const;
    };

    // Throws RequestError(422) before the admission closed (the calendar's score entry start), for
    // a malformed list, and for a run whose token is not the one a preview of the same candidates
    // gives; nothing is written then.
    static Summary run(CandidateStore& store, const ServerCalendar& calendar, const Request& request,
                       ImportMode mode, const std::string& token, const StaffActor& actor);
};
