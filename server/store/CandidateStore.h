#pragma once

#include "base/candidate/CandidateSchema.h"
#include "server/store/CandidateRow.h"
#include "server/store/Picture.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CandidateReader;
class CandidateWriter;
struct AuditEntry;
struct CandidateAccess;
struct ErasedCount;
struct StoredAccount;

// Where the candidate table lives. Implementations serialise access themselves and throw
// DatabaseError on failure.
class CandidateStore
{
public:
    // One row's cells in provider order, valid only during the call.
    using Cells = std::span<const std::optional<std::string_view>, CandidateSchema::FieldCount>;
    using RowVisitor = std::function<void(Cells)>;

    virtual ~CandidateStore() = default;

    // Every row in id order, read in one snapshot; returns where the table's history stood then, for
    // changesSince(). A position is opaque outside the store.
    virtual std::string scan(const RowVisitor& visit) = 0;

    // What was committed to the table after the position `since`, from any process: the rows
    // changed as they are now, and the ids of the rows gone. Rows that only the transactions named
    // in `own` changed (see CandidateWriter::transaction) are not read, only named, since the
    // caller has them already. Not complete when `since` is too old, or something beyond single
    // rows changed (the table replaced, a shared setting): then scan() again.
    struct Changes
    {
        bool complete = false;
        std::string position;
        std::vector<CandidateRow> rows;
        std::vector<std::pair<std::int64_t, std::string>> own; // row id, the transaction of `own`
        std::vector<std::int64_t> removed;
        std::set<std::string> ownCommitted; // which of `own` are committed as of `position`
    };
    virtual Changes changesSince(const std::string& since, const std::set<std::string>& own) = 0;
    virtual std::optional<Picture> photo(std::string_view key) = 0;
    // About how many rows there are, found without reading them (to size an encoding).
    virtual std::size_t approximateRowCount() = 0;
    // How much of the table a write may touch. A store where writers can run side by side queues
    // the writes of many rows on one lock, so that no two of them wait on each other's rows; a
    // write of one candidate row at most cannot be part of such a wait and does without it.
    enum class Reach
    {
        Table,
        OneRow
    };
    // Runs `work` in one transaction and commits it before returning; a throw rolls back. When
    // the commit's outcome is unknown (the database connection broke during it) and `answerKey`
    // names the answer `work` stored, the stored answer decides: returns when it is there. Writes
    // under one answer key run one after the other.
    virtual void write(const std::function<void(CandidateWriter&)>& work, std::string_view answerKey = {},
                       Reach reach = Reach::Table) = 0;
    // Runs `work` in one read-only transaction of a connection of its own, which sees one snapshot
    // of the database and never takes the writers' lock: applies and imports (here and in other
    // processes) commit meanwhile. Previews run here. Nothing `work` does can write.
    virtual void read(const std::function<void(CandidateReader&)>& work) = 0;
    // The audit table in the order it was written.
    virtual void scanAudit(const std::function<void(const AuditEntry&)>& visit) = 0;
    // The account of that name, read on each request so that every server of a database sees a
    // change at once.
    virtual std::optional<StoredAccount> account(std::string_view name) = 0;
    // Every shared setting (see CandidateWriter::setSetting), by name.
    virtual std::map<std::string, std::string> settings() = 0;

    // One candidate, read outside any write (the web front's pages); nothing when there is none.
    virtual std::optional<CandidateRow> candidate(std::int64_t id) = 0;
    virtual std::optional<CandidateRow> candidateByKH(std::string_view kh) = 0;
    // How that candidate signs in to the web front; a record of origin Computer without a code
    // when the store holds none.
    virtual CandidateAccess access(std::int64_t id) = 0;
    // Where each candidate's registration came from, for the staff list: the ids whose origin is
    // not a school computer (the candidates without a record came from one).
    virtual std::map<std::int64_t, std::string> origins() = 0;

    // The counts kept of erased candidates, by subject, room and verdict.
    virtual std::vector<ErasedCount> erasedCounts() = 0;
    // Makes what deletions freed unreadable in the database's files, after the commit: SQLite's
    // deleted content is zeroed as it goes (secure_delete), so its WAL is checkpointed and emptied,
    // and with `rewrite` the file is rebuilt (VACUUM); PostgreSQL rewrites the tables concerned with
    // `rewrite` (VACUUM FULL) and does nothing without. False when another connection kept the WAL
    // from being emptied.
    virtual bool reclaimSpace(bool rewrite) = 0;

    // Demo data: replaces every row and photo in one transaction (stored answers, erased counts and
    // the audit's ties to rows go with them, as the ids start again).
    virtual void replaceAll(const std::function<bool(CandidateRow&, Picture&)>& next) = 0;
    virtual bool isEmpty() = 0;
};
