#pragma once

#include "base/candidate/CandidateSchema.h"
#include "server/store/Picture.h"

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

class CandidateReader;
class CandidateWriter;
struct AuditEntry;
struct CandidateAccess;
struct CandidateRow;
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

    // Every row in id order.
    virtual void scan(const RowVisitor& visit) = 0;
    virtual std::optional<Picture> photo(std::string_view key) = 0;
    // About how many rows there are, found without reading them (to size an encoding).
    virtual std::size_t approximateRowCount() = 0;
    // Runs `work` in one transaction and commits it before returning; a throw rolls back. When
    // the commit's outcome is unknown (the database connection broke during it) and `answerKey`
    // names the answer `work` stored, the stored answer decides: returns when it is there.
    virtual void write(const std::function<void(CandidateWriter&)>& work,
                       std::string_view answerKey = {}) = 0;
    // Runs `work` in one read-only transaction of a connection of its own, which sees one snapshot
    // of the database and never takes the writers' lock: applies and imports (here and in other
    // processes) commit meanwhile. Previews run here. Nothing `work` does can write.
    virtual void read(const std::function<void(CandidateReader&)>& work) = 0;
    // A token that differs after a write committed through another connection or process (a
    // staff import while the server runs), so the provider knows its cached encoding is stale.
    // Writes through this object need not change it: the provider drops its cache for those itself.
    virtual std::int64_t revision() = 0;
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
