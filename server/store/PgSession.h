#pragma once

#include "server/store/CandidateStore.h"

#include <QString>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct pg_conn;

// One connection to the PostgreSQL database of the candidate table; PgCandidateStore keeps a pool
// of them. Every apply is one transaction committed before the reply. Writes of many rows take the
// state row's lock first, so they queue instead of deadlocking on each other's rows; a write of one
// row does without (CandidateStore::Reach). Triggers note every committed change of the table in
// candidate_changes under its transaction's id, which tells each process what to read again.
class PgSession : public CandidateStore
{
public:
    // Connects with a libpq connection string and, with `createSchema`, creates the schema when
    // missing; throws DatabaseError. Messages name the database by describe(), never with its password.
    PgSession(const QString& connectionString, bool createSchema);
    ~PgSession() override;

    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;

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
    class Params;
    class Reader;
    class Result;
    class Writer;
    struct Statement;

    // Replaces m_conn by a new connection.
    void connect();
    // A new connection of the settings' database; throws DatabaseError.
    pg_conn* openConnection() const;
    // Reconnects a connection the server has dropped; true when it had to.
    bool recover();
    Result run(const char* sql, const Params& params, bool binaryResult = false);
    Result run(const char* sql);
    // Sends the statements in one pipeline and waits once for all their results; raises the first
    // failure. With retryOnLostConnection a batch that met a dropped connection goes again on a new one.
    std::vector<Result> runBatch(const std::deque<Statement>& batch, bool retryOnLostConnection);
    // The same without raising: every result, a null one for each that never came.
    std::vector<Result> sendBatch(const std::deque<Statement>& batch);
    // A read that is retried once on a fresh connection when the old one turned out dead.
    template <typename Read> auto read(Read&& read) -> decltype(read());
    void begin();
    void rollback();
    void createSchema();
    void createVersion1();
    void upgradeToVersion2();
    void upgradeToVersion3();
    void upgradeToVersion4();
    void upgradeToVersion5();
    void upgradeToVersion6();
    void upgradeToVersion7();
    void upgradeToVersion8();
    // Forgets the change log's entries of a day ago, now and then.
    void pruneChanges();
    bool reclaimSpaceLocked(bool rewrite);
    // Whether the transaction of the session `backend`, whose COMMIT got no answer, committed.
    bool committedBefore(int backend, std::string_view answerKey);
    [[noreturn]] void fail(const char* what, const Result* result = nullptr) const;
    [[noreturn]] void fail(pg_conn* conn, const char* what, const Result* result) const;

    pg_conn* m_conn = nullptr;
    std::string m_connectionString;
    QString m_description;
    std::mutex m_mutex;
    std::int64_t m_prunedAtMs = 0;
};
