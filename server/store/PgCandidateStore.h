#pragma once

#include "server/store/CandidateStore.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class PgSession;

// The candidate table in a PostgreSQL database, shared by any number of server processes. Each
// call takes a connection of a pool (PgSession) for as long as it runs, so that writes of many
// requests commit side by side, and their commits are flushed together.
class PgCandidateStore : public CandidateStore
{
public:
    // Connects with a libpq connection string and creates the schema when missing; throws
    // DatabaseError. At most `connections` connections are opened, the first one here and the
    // others when calls overlap. Messages name the database by describe(), never with its password.
    explicit PgCandidateStore(const QString& connectionString, int connections = 16);
    ~PgCandidateStore() override;

    PgCandidateStore(const PgCandidateStore&) = delete;
    PgCandidateStore& operator=(const PgCandidateStore&) = delete;

    // host, port, database and user of a connection string, for messages; nothing else of it.
    static QString describe(const QString& connectionString);

    std::string scan(const RowVisitor& visit) override;
    Changes changesSince(const std::string& since, const std::set<std::string>& own) override;
    std::optional<Picture> photo(std::string_view key) override;
    std::size_t approximateRowCount() override;
    void write(const std::function<void(CandidateWriter&)>& work, std::string_view answerKey = {},
               Reach reach = Reach::Table) override;
    void read(const std::function<void(CandidateReader&)>& work) override;
    std::vector<ErasedCount> erasedCounts() override;
    bool reclaimSpace(bool rewrite) override;
    void replaceAll(const std::function<bool(CandidateRow&, Picture&)>& next) override;
    bool isEmpty() override;
    void scanAudit(const std::function<void(const AuditEntry&)>& visit) override;
    std::optional<StoredAccount> account(std::string_view name) override;
    std::map<std::string, std::string> settings() override;
    std::optional<CandidateRow> candidate(std::int64_t id) override;
    std::optional<CandidateRow> candidateByKH(std::string_view kh) override;
    CandidateAccess access(std::int64_t id) override;
    std::map<std::int64_t, std::string> origins() override;

private:
    class Lease;

    const QString m_connectionString;
    const std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<PgSession>> m_idle;
    std::size_t m_open = 0; // sessions made, idle or leased
};
