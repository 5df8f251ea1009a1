#pragma once

#include "server/store/CandidateReader.h"
#include "server/store/CandidateRow.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct AuditEntry;
struct CandidateAccess;
struct ErasedCount;
struct Picture;
struct StoredAccount;
struct ThrottleRecord;

// The writes of one apply or staff import, inside the store's transaction: all of them are
// committed together or none. A refused statement leaves the transaction usable for the
// changes after it. Its lookups see the transaction's own writes.
class CandidateWriter : public CandidateReader
{
public:
    enum class InsertStatus
    {
        Inserted,
        DuplicateKH
    };

    // Inserts the registration columns and the sex of `row` (the others are ignored); fills `row` with
    // the stored row when inserted. Throws DatabaseError for anything but a taken KH.
    virtual InsertStatus insert(CandidateRow& row) = 0;
    // How the table's change log names this transaction (CandidateStore::changesSince), once its
    // changes are made: the caller that keeps what it wrote need not read it back.
    virtual std::string transaction() = 0;
    virtual void setScore(std::int64_t id, const std::optional<std::string>& zkcj) = 0;

    // The talent-test results of a row (null clears a column).
    virtual void setResults(std::int64_t id, const std::optional<std::string>& ceshih,
                            const std::optional<std::string>& kc,
                            const std::optional<std::string>& ceshihege) = 0;
    // Stores `picture` under `key` (replacing a picture of that key) and points the row's photo
    // cell at it. The picture the row showed before is removed when no row refers to it any more.
    virtual void setPhoto(std::int64_t id, std::string_view key, const Picture& picture) = 0;
    // Appends to the audit table; it is kept only if the transaction commits.
    virtual void appendAudit(const AuditEntry& entry) = 0;

    // A staff correction: the registration columns (KH to zhuanye) and the sex of `row` replace the
    // stored ones of row `id`. DuplicateKH when another row has that KH; nothing is changed then.
    virtual InsertStatus setRegistration(std::int64_t id, const CandidateRow& row) = 0;
    // Deletes the row, its picture when no other row shows it and its web sign-in; the stored
    // answers that name it keep nothing of it (AnswerSkeleton::forget). False when there is no such row.
    virtual bool remove(std::int64_t id) = 0;

    // What erase() took.
    struct Erased
    {
        int candidates = 0;
        int photos = 0;     // pictures no other row showed
        int webSignIns = 0; // candidate_access records
        int answers = 0;    // stored answers that named one of the rows, now naming none
        int auditLines = 0; // lines of the rows (by their ids, or by their exam numbers) made anonymous
    };
    // The personal data of these candidates goes as with remove(), and their audit lines keep no
    // exam number and no value (AuditChanges::erased). Ids not in the table are passed over.
    virtual Erased erase(const std::vector<std::int64_t>& ids) = 0;
    // Adds to the counts kept of erased candidates.
    virtual void addErasedCount(const ErasedCount& count) = 0;

    // The accounts, by name.
    virtual std::vector<StoredAccount> accounts() = 0;
    // Adds the account, or replaces the one of that name.
    virtual void putAccount(const StoredAccount& account) = 0;
    virtual bool removeAccount(std::string_view name) = 0;

    // Values the servers of one database share (the admission calendar); null removes one.
    virtual std::optional<std::string> setting(std::string_view name) = 0;
    virtual void setSetting(std::string_view name, const std::optional<std::string>& value) = 0;

    // The answer of an apply, kept under the key its client gave, so that a repeat of the request
    // (its answer was lost) gets that answer instead of a second apply. Stored in the same
    // transaction as the apply's changes: one exists exactly when the other was committed. Only its
    // skeleton is kept (AnswerSkeleton: statuses, ids, reasons), stamped with the server's clock and
    // tied to the candidates it names, so that a delete of one leaves nothing of it there.
    struct StoredAnswer
    {
        std::string requestDigest; // of the request that made it, to tell a reused key
        std::string answer;        // the skeleton
    };
    virtual std::optional<StoredAnswer> storedAnswer(std::string_view key) = 0;
    // Throws DatabaseError for an answer of neither of AnswerSkeleton's forms.
    virtual void storeAnswer(std::string_view key, std::string_view requestDigest,
                             std::string_view answer) = 0;
    // Forgets the answers stored before `ms` (milliseconds since the epoch).
    virtual void dropAnswersBefore(std::int64_t ms) = 0;

    // How a candidate signs in to the web front (see CandidateAccess); deleted with the candidate.
    virtual CandidateAccess access(std::int64_t id) = 0;
    virtual void setAccess(const CandidateAccess& access) = 0;

    // A throttle's counter of one key; an empty record stored removes the key. Inside the write's
    // transaction, so reading and raising a count is one step for every server of the database.
    virtual ThrottleRecord throttleRecord(std::string_view key) = 0;
    virtual void setThrottleRecord(std::string_view key, const ThrottleRecord& record) = 0;
    // Forgets the counters whose window and block both ended before `ms`.
    virtual void dropThrottleRecordsBefore(std::int64_t ms) = 0;
};
