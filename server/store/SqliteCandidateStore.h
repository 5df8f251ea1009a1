/*
 * Declares a CandidateStore kept in one SQLite database file and reached through the raw handle
 * m_db. Reads and writes run as callbacks that receive a CandidateReader or CandidateWriter,
 * served by the private Reader and Writer classes. Prepared statements are kept in a
 * StatementCache tied to that handle. Errors end in the fail overloads, which never return; the
 * constructor reports them as DatabaseError.
 */
#pragma once

#include "server/store/CandidateStore.h"

#include <QString>

#include <memory>
#include <mutex>

// Forward-declared so that users of this header need not include sqlite3.h; only a pointer to it
// appears here.
struct sqlite3;

// The candidate table in one SQLite file. WAL with synchronous=FULL, so a committed
// change survives a crash of the process and of the machine.
class SqliteCandidateStore : public CandidateStore
{
public:
    // Opens or creates the database and its schema; throws DatabaseError.
    explicit SqliteCandidateStore(const QString& fileName);
    ~SqliteCandidateStore() override;

    // Not copyable: a copy would hold the same m_db pointer and statement cache as the original.
    SqliteCandidateStore(const SqliteCandidateStore&) = delete;
    SqliteCandidateStore& operator=(const SqliteCandidateStore&) = delete;

    std::string scan(const RowVisitor& visit) override;
    Changes changesSince(const std::string& since, const std::set<std::string>& own) override;
    std::optional<Picture> photo(std::string_view key) override;
    std::size_t approximateRowCount() override;
    // Default arguments on an override are taken from the static type of the call, so a call
    // through a CandidateStore reference uses the base declaration's defaults, not these.
    void write(const std::function<void(CandidateWriter&)>& work, std::string_view answerKey = {},
               Reach reach = Reach::Table) override;
    void read(const std::function<void(CandidateReader&)>& work) override;
    void scanAudit(const std::function<void(const AuditEntry&)>& visit) override;
    std::optional<StoredAccount> account(std::string_view name) override;
    std::map<std::string, std::string> settings() override;
    std::optional<CandidateRow> candidate(std::int64_t id) override;
    std::optional<CandidateRow> candidateByKH(std::string_view kh) override;
    CandidateAccess access(std::int64_t id) override;
    std::map<std::int64_t, std::string> origins() override;
    std::vector<ErasedCount> erasedCounts() override;
    bool reclaimSpace(bool rewrite) override;
    void replaceAll(const std::function<bool(CandidateRow&, Picture&)>& next) override;
    bool isEmpty() override;

private:
    class Reader;
    class Statement;
    class StatementCache;
    class Writer;

    void exec(const char* sql);
    // The static overloads take the handle and file name as arguments, so they use no member state
    // of the object.
    static void exec(sqlite3* db, const QString& fileName, const char* sql);
    void createSchema();
    bool hasColumn(const char* table, std::string_view column);
    void upgradeRowsToVersion6();
    bool reclaimSpaceLocked(bool rewrite);
    CandidateAccess readAccess(std::int64_t id); // m_mutex held
    // Marked noreturn, so callers may use it as the last statement of an error branch without a
    // following return.
    [[noreturn]] void fail(const char* what) const;
    [[noreturn]] static void fail(sqlite3* db, const QString& fileName, const char* what);

    sqlite3* m_db = nullptr;
    QString m_fileName;
    std::unique_ptr<StatementCache> m_statements; // of m_db
    std::size_t m_cacheKib = 2000;                // SQLite's default page cache
    std::mutex m_mutex;
};
