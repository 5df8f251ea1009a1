#include "server/store/SqliteCandidateStore.h"

#include "base/core/Exception.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateAccess.h"
#include "server/store/CandidateReader.h"
#include "server/store/CandidateRow.h"
#include "server/store/CandidateWriter.h"
#include "server/store/StoredAccount.h"
#include "server/store/ThrottleRecord.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <unordered_map>

namespace {
using namespace CandidateSchema;

constexpr int SchemaVersion = 5;

// Column names are fixed text from the schema, never input.
const char* const SelectColumns =
    "id, KH, sfz, studentname, school, tel, addr, zhuanye, ceshih, sex, kc, zkcj, "
    "ceshihege, photo";

// AUTOINCREMENT: a deleted row's id is never given to a new one, so a client that still holds the
// old row cannot write to another candidate by it.
const char* const CandidatesTable =
    "("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " KH TEXT NOT NULL UNIQUE,"
    " sfz TEXT, studentname TEXT, school TEXT, tel TEXT, addr TEXT, zhuanye TEXT,"
    " ceshih TEXT, sex TEXT, kc TEXT, zkcj TEXT, ceshihege TEXT,"
    " photo TEXT)";

const std::string FindById = std::string("SELECT ") + SelectColumns + " FROM candidates WHERE id = ?1";
const std::string FindByKH = std::string("SELECT ") + SelectColumns + " FROM candidates WHERE KH = ?1";

StoredAccount::Role roleOf(std::string_view name)
{
    return name == "staff" ? StoredAccount::Role::Staff : StoredAccount::Role::Candidate;
}
} // namespace

// Prepared statements of one connection by their text, kept for their next use: preparing is most
// of the cost of a small statement, and an import runs the same few ones for every row.
class SqliteCandidateStore::StatementCache
{
public:
    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache()
    {
        for (const auto& [sql, stmt] : m_free)
            sqlite3_finalize(stmt);
    }

    // A statement of that text that no one is using, or null.
    sqlite3_stmt* take(const std::string& sql)
    {
        const auto it = m_free.find(sql);
        if (it == m_free.end())
            return nullptr;
        sqlite3_stmt* stmt = it->second;
        m_free.erase(it);
        return stmt;
    }
    // Back after use, reset and without bindings.
    void give(const std::string& sql, sqlite3_stmt* stmt) { m_free.emplace(sql, stmt); }

private:
    std::unordered_multimap<std::string, sqlite3_stmt*> m_free;
};

// A prepared statement; every value goes in through a bound parameter.
class SqliteCandidateStore::Statement
{
public:
    Statement(const SqliteCandidateStore& store, const std::string& sql)
        : Statement(store.m_db, store.m_fileName, store.m_statements.get(), sql)
    {
    }
    // On another connection of the same file; `cache` may be null.
    Statement(sqlite3* db, const QString& fileName, StatementCache* cache, const std::string& sql)
        : m_db(db), m_fileName(fileName), m_cache(cache), m_sql(sql)
    {
        m_stmt = cache ? cache->take(sql) : nullptr;
        if (!m_stmt && sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &m_stmt, nullptr) != SQLITE_OK)
            fail("prepare");
    }
    ~Statement()
    {
        if (m_cache && m_stmt) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
            m_cache->give(m_sql, m_stmt);
        } else {
            sqlite3_finalize(m_stmt);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, const std::optional<std::string>& value)
    {
        const int rc =
            value ? sqlite3_bind_text(m_stmt, index, value->data(), int(value->size()), SQLITE_TRANSIENT)
                  : sqlite3_bind_null(m_stmt, index);
        if (rc != SQLITE_OK)
            fail("bind");
    }
    void bind(int index, std::string_view value)
    {
        if (sqlite3_bind_text(m_stmt, index, value.data(), int(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            fail("bind");
    }
    void bind(int index, const std::string& value) { bind(index, std::string_view(value)); }
    void bindBlob(int index, const std::string& value)
    {
        if (sqlite3_bind_blob(m_stmt, index, value.data(), int(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            fail("bind");
    }
    void bind(int index, std::int64_t value)
    {
        if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
            fail("bind");
    }

    // True while a row is available; throws on error.
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail("step");
    }
    // The extended result code of a failed step, for callers that handle a constraint.
    int stepResult() { return sqlite3_step(m_stmt); }
    void reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

    std::optional<std::string_view> text(int column) const
    {
        // Null comes back as a null pointer; the id is converted to its decimal text.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        if (!p)
            return std::nullopt;
        return std::string_view(p, std::size_t(sqlite3_column_bytes(m_stmt, column)));
    }
    std::string blob(int column) const
    {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        return p ? std::string(p, std::size_t(sqlite3_column_bytes(m_stmt, column))) : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

    // Steps once and reads the candidate row of SelectColumns there; null when there is none.
    std::optional<CandidateRow> row()
    {
        if (!step())
            return std::nullopt;
        CandidateRow row;
        row.id = integer(0);
        for (int i = 0; i < FieldCount; ++i) {
            if (auto v = text(i))
                row.values[i] = std::string(*v);
        }
        return row;
    }

private:
    [[noreturn]] void fail(const char* what) const { SqliteCandidateStore::fail(m_db, m_fileName, what); }

    sqlite3* m_db;
    const QString& m_fileName;
    StatementCache* m_cache;
    std::string m_sql;
    sqlite3_stmt* m_stmt = nullptr;
};

class SqliteCandidateStore::Writer : public CandidateWriter
{
public:
    explicit Writer(SqliteCandidateStore& store) : m_store(store) {}

    std::optional<CandidateRow> find(std::int64_t id) override
    {
        Statement s(m_store, FindById);
        s.bind(1, id);
        return s.row();
    }

    std::optional<CandidateRow> findByKH(std::string_view kh) override
    {
        Statement s(m_store, FindByKH);
        s.bind(1, kh);
        return s.row();
    }

    void setResults(std::int64_t id, const std::optional<std::string>& ceshih,
                    const std::optional<std::string>& kc,
                    const std::optional<std::string>& ceshihege) override
    {
        Statement s(m_store, "UPDATE candidates SET ceshih = ?1, kc = ?2, ceshihege = ?3 WHERE id = ?4");
        s.bind(1, ceshih);
        s.bind(2, kc);
        s.bind(3, ceshihege);
        s.bind(4, id);
        s.step();
    }

    void setPhoto(std::int64_t id, std::string_view key, const Picture& picture) override
    {
        Statement old(m_store, "SELECT photo FROM candidates WHERE id = ?1");
        old.bind(1, id);
        std::optional<std::string> previous;
        if (old.step()) {
            if (auto v = old.text(0))
                previous = std::string(*v);
        }

        Statement store(m_store, "INSERT OR REPLACE INTO photos (photo_key, mime, data) VALUES (?1, ?2, ?3)");
        store.bind(1, key);
        store.bind(2, std::string_view(picture.mimeType));
        store.bindBlob(3, picture.bytes);
        store.step();
        Statement point(m_store, "UPDATE candidates SET photo = ?1 WHERE id = ?2");
        point.bind(1, key);
        point.bind(2, id);
        point.step();

        if (previous && *previous != key) {
            Statement drop(m_store, "DELETE FROM photos WHERE photo_key = ?1 AND NOT EXISTS "
                                    "(SELECT 1 FROM candidates WHERE photo = ?1)");
            drop.bind(1, std::string_view(*previous));
            drop.step();
        }
    }

    void appendAudit(const AuditEntry& entry) override
    {
        Statement s(m_store, "INSERT INTO audit (at, source, action, kh, changes, result, reason, account) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        // The lines of one import share their moment: it is written out once.
        if (entry.when != m_auditWhen || entry.when.offsetFromUtc() != m_auditWhen.offsetFromUtc()) {
            m_auditWhen = entry.when;
            m_auditAt = entry.when.toOffsetFromUtc(entry.when.offsetFromUtc())
                            .toString(Qt::ISODateWithMs)
                            .toStdString();
        }
        s.bind(1, m_auditAt);
        s.bind(2, std::string_view(entry.source));
        s.bind(3, std::string_view(entry.action));
        s.bind(4, entry.kh);
        s.bind(5, std::string_view(entry.changes));
        s.bind(6, std::string_view(entry.result));
        s.bind(7, std::string_view(entry.reason));
        s.bind(8, std::string_view(entry.account));
        s.step();
    }

    InsertStatus setRegistration(std::int64_t id, const CandidateRow& row) override
    {
        Statement s(m_store, "UPDATE candidates SET KH = ?1, sfz = ?2, studentname = ?3, school = ?4, "
                             "tel = ?5, addr = ?6, zhuanye = ?7, sex = ?8 WHERE id = ?9");
        for (int i = KH; i <= Zhuanye; ++i)
            s.bind(i, row.values[i]);
        s.bind(8, row.values[Sex]);
        s.bind(9, id);
        const int rc = s.stepResult();
        if (rc == SQLITE_CONSTRAINT_UNIQUE)
            return InsertStatus::DuplicateKH;
        if (rc != SQLITE_DONE)
            m_store.fail("update");
        return InsertStatus::Inserted;
    }

    bool remove(std::int64_t id) override
    {
        Statement old(m_store, "SELECT photo FROM candidates WHERE id = ?1");
        old.bind(1, id);
        if (!old.step())
            return false;
        const std::optional<std::string> photo =
            old.text(0) ? std::optional<std::string>(std::string(*old.text(0))) : std::nullopt;
        Statement drop(m_store, "DELETE FROM candidates WHERE id = ?1");
        drop.bind(1, id);
        drop.step();
        if (photo) {
            Statement unused(m_store, "DELETE FROM photos WHERE photo_key = ?1 AND NOT EXISTS "
                                      "(SELECT 1 FROM candidates WHERE photo = ?1)");
            unused.bind(1, std::string_view(*photo));
            unused.step();
        }
        return true;
    }

    std::vector<StoredAccount> accounts() override
    {
        Statement s(m_store, "SELECT name, role, password_hash, created_at FROM accounts ORDER BY name");
        std::vector<StoredAccount> list;
        while (s.step())
            list.push_back(accountFrom(s));
        return list;
    }

    void putAccount(const StoredAccount& account) override
    {
        Statement s(m_store, "INSERT OR REPLACE INTO accounts (name, role, password_hash, created_at) "
                             "VALUES (?1, ?2, ?3, ?4)");
        s.bind(1, account.name);
        s.bind(2, std::string_view(StoredAccount::roleName(account.role)));
        s.bind(3, account.passwordHash);
        s.bind(4, account.createdAt);
        s.step();
    }

    bool removeAccount(std::string_view name) override
    {
        Statement s(m_store, "DELETE FROM accounts WHERE name = ?1");
        s.bind(1, name);
        s.step();
        return sqlite3_changes(m_store.m_db) > 0;
    }

    std::optional<std::string> setting(std::string_view name) override
    {
        Statement s(m_store, "SELECT value FROM shared_settings WHERE name = ?1");
        s.bind(1, name);
        if (!s.step())
            return std::nullopt;
        return std::string(s.text(0).value_or(""));
    }

    void setSetting(std::string_view name, const std::optional<std::string>& value) override
    {
        if (!value) {
            Statement s(m_store, "DELETE FROM shared_settings WHERE name = ?1");
            s.bind(1, name);
            s.step();
            return;
        }
        Statement s(m_store, "INSERT OR REPLACE INTO shared_settings (name, value) VALUES (?1, ?2)");
        s.bind(1, name);
        s.bind(2, *value);
        s.step();
    }

    static StoredAccount accountFrom(const Statement& s)
    {
        StoredAccount a;
        a.name = s.text(0).value_or("");
        a.role = roleOf(s.text(1).value_or(""));
        a.passwordHash = s.text(2).value_or("");
        a.createdAt = s.text(3).value_or("");
        return a;
    }

    InsertStatus insert(CandidateRow& row) override
    {
        Statement s(m_store, "INSERT INTO candidates (KH, sfz, studentname, school, tel, addr, zhuanye, sex) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        for (int i = KH; i <= Zhuanye; ++i)
            s.bind(i, row.values[i]);
        s.bind(8, row.values[Sex]);
        const int rc = s.stepResult();
        // KH is the table's one UNIQUE column.
        if (rc == SQLITE_CONSTRAINT_UNIQUE)
            return InsertStatus::DuplicateKH;
        if (rc != SQLITE_DONE)
            m_store.fail("insert");
        row = *find(sqlite3_last_insert_rowid(m_store.m_db));
        return InsertStatus::Inserted;
    }

    std::optional<StoredAnswer> storedAnswer(std::string_view key) override
    {
        Statement s(m_store, "SELECT digest, answer FROM apply_keys WHERE key = ?1");
        s.bind(1, key);
        if (!s.step())
            return std::nullopt;
        return StoredAnswer{std::string(s.text(0).value_or("")), std::string(s.text(1).value_or(""))};
    }

    void storeAnswer(std::string_view key, std::string_view requestDigest, std::string_view answer) override
    {
        Statement s(m_store, "INSERT INTO apply_keys (key, digest, answer) VALUES (?1, ?2, ?3)");
        s.bind(1, key);
        s.bind(2, requestDigest);
        s.bind(3, answer);
        s.step();
    }

    void setScore(std::int64_t id, const std::optional<std::string>& zkcj) override
    {
        Statement s(m_store, "UPDATE candidates SET zkcj = ?1 WHERE id = ?2");
        s.bind(1, zkcj);
        s.bind(2, id);
        s.step();
    }

    CandidateAccess access(std::int64_t id) override { return m_store.readAccess(id); }

    void setAccess(const CandidateAccess& a) override
    {
        Statement s(m_store, "INSERT OR REPLACE INTO candidate_access (candidate_id, origin, code_hash, "
                             "code_issued_at, code_issued_by, session_epoch) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        s.bind(1, a.candidateId);
        s.bind(2, std::string_view(CandidateAccess::originName(a.origin)));
        s.bind(3, a.codeHash.empty() ? std::optional<std::string>() : a.codeHash);
        s.bind(4, a.codeIssuedAt.empty() ? std::optional<std::string>() : a.codeIssuedAt);
        s.bind(5, a.codeIssuedBy.empty() ? std::optional<std::string>() : a.codeIssuedBy);
        s.bind(6, a.sessionEpoch);
        s.step();
    }

    ThrottleRecord throttleRecord(std::string_view key) override
    {
        Statement s(m_store, "SELECT failures, window_start_ms, blocked_until_ms FROM throttle WHERE key = ?1");
        s.bind(1, key);
        ThrottleRecord r;
        if (s.step()) {
            r.failures = int(s.integer(0));
            r.windowStartMs = s.integer(1);
            r.blockedUntilMs = s.integer(2);
        }
        return r;
    }

    void setThrottleRecord(std::string_view key, const ThrottleRecord& r) override
    {
        if (r.isEmpty()) {
            Statement s(m_store, "DELETE FROM throttle WHERE key = ?1");
            s.bind(1, key);
            s.step();
            return;
        }
        Statement s(m_store, "INSERT OR REPLACE INTO throttle (key, failures, window_start_ms, "
                             "blocked_until_ms) VALUES (?1, ?2, ?3, ?4)");
        s.bind(1, key);
        s.bind(2, std::int64_t(r.failures));
        s.bind(3, r.windowStartMs);
        s.bind(4, r.blockedUntilMs);
        s.step();
    }

    void dropThrottleRecordsBefore(std::int64_t ms) override
    {
        Statement s(m_store, "DELETE FROM throttle WHERE window_start_ms < ?1 AND blocked_until_ms < ?1");
        s.bind(1, ms);
        s.step();
    }

private:
    SqliteCandidateStore& m_store;
    QDateTime m_auditWhen;
    std::string m_auditAt;
};

// The lookups of a read-only transaction, on a connection of its own (see read()).
class SqliteCandidateStore::Reader : public CandidateReader
{
public:
    Reader(sqlite3* db, const QString& fileName) : m_db(db), m_fileName(fileName) {}

    // A first read, which takes the snapshot that the whole transaction then sees.
    void begin()
    {
        Statement s(m_db, m_fileName, nullptr, "SELECT count(*) FROM sqlite_master");
        s.step();
    }

    std::optional<CandidateRow> find(std::int64_t id) override
    {
        Statement s(m_db, m_fileName, &m_statements, FindById);
        s.bind(1, id);
        return s.row();
    }

    std::optional<CandidateRow> findByKH(std::string_view kh) override
    {
        Statement s(m_db, m_fileName, &m_statements, FindByKH);
        s.bind(1, kh);
        return s.row();
    }

private:
    sqlite3* m_db;
    const QString& m_fileName;
    StatementCache m_statements;
};

SqliteCandidateStore::SqliteCandidateStore(const QString& fileName)
    : m_fileName(fileName), m_statements(std::make_unique<StatementCache>())
{
    // SQLite's allocation statistics, which nothing here reads, take a process-wide mutex on every
    // allocation. Only possible before SQLite's first use; later it is refused and changes nothing.
    static std::once_flag statistics;
    std::call_once(statistics, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    const QByteArray path = fileName.toUtf8();
    // SQLite would create the file 0644 less the umask, readable by all under the usual 022, and
    // its -wal and -shm files take the database's mode. An empty file is an empty database.
    const int fd =
        ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    else if (errno != EEXIST)
        throw DatabaseError(QStringLiteral("无法创建数据库 %1：%2")
                                .arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    if (sqlite3_open_v2(path.constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const QString message =
            QStringLiteral("无法打开数据库 %1：%2").arg(fileName, QString::fromUtf8(sqlite3_errmsg(m_db)));
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DatabaseError(message);
    }
    // m_mutex serialises every use of the connection, so SQLite's own per-call locking is not needed.
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
    createSchema();
}

SqliteCandidateStore::~SqliteCandidateStore()
{
    // Every statement is finalised before the connection can close.
    m_statements.reset();
    sqlite3_close(m_db);
}

void SqliteCandidateStore::exec(const char* sql)
{
    exec(m_db, m_fileName, sql);
}

void SqliteCandidateStore::exec(sqlite3* db, const QString& fileName, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error ? error : sqlite3_errmsg(db));
        sqlite3_free(error);
        throw DatabaseError(QStringLiteral("数据库错误（%1）：%2").arg(fileName, message));
    }
}

void SqliteCandidateStore::fail(const char* what) const
{
    fail(m_db, m_fileName, what);
}

void SqliteCandidateStore::fail(sqlite3* db, const QString& fileName, const char* what)
{
    throw DatabaseError(QStringLiteral("数据库错误（%1，%2）：%3")
                            .arg(fileName, QString::fromLatin1(what), QString::fromUtf8(sqlite3_errmsg(db))));
}

void SqliteCandidateStore::createSchema()
{
    std::int64_t current = 0;
    {
        Statement version(*this, "PRAGMA user_version");
        version.step();
        current = version.integer(0);
    }
    if (current == SchemaVersion)
        return;
    if (current < 0 || current > SchemaVersion)
        throw DatabaseError(QStringLiteral("数据库 %1 的格式版本 %2 不受支持").arg(m_fileName).arg(current));
    exec("BEGIN IMMEDIATE");
    try {
        // Statements are finished before the schema changes: an unfinished one locks its table.
        std::optional<std::string> candidatesSql;
        {
            Statement existing(*this,
                               "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'candidates'");
            if (existing.step())
                candidatesSql = std::string(existing.text(0).value_or(""));
        }
        if (!candidatesSql) {
            exec((std::string("CREATE TABLE candidates ") + CandidatesTable).c_str());
        } else if (candidatesSql->find("AUTOINCREMENT") == std::string::npos) {
            // Version 3: ids are never reused. SQLite cannot add that to a table, so it is rebuilt.
            exec((std::string("CREATE TABLE candidates_v3 ") + CandidatesTable).c_str());
            exec((std::string("INSERT INTO candidates_v3 (") + SelectColumns + ") SELECT " + SelectColumns +
                  " FROM candidates")
                     .c_str());
            exec("DROP TABLE candidates");
            exec("ALTER TABLE candidates_v3 RENAME TO candidates");
        }
        // Pictures apart from the rows, so that reading the table never touches their bytes.
        exec("CREATE TABLE IF NOT EXISTS photos ("
             " photo_key TEXT PRIMARY KEY,"
             " mime TEXT NOT NULL,"
             " data BLOB NOT NULL)");
        // Version 2: the audit table. Times are ISO 8601 text with the UTC offset.
        exec("CREATE TABLE IF NOT EXISTS audit ("
             " id INTEGER PRIMARY KEY,"
             " at TEXT NOT NULL,"
             " source TEXT NOT NULL,"
             " action TEXT NOT NULL,"
             " kh TEXT,"
             " changes TEXT NOT NULL,"
             " result TEXT NOT NULL,"
             " reason TEXT NOT NULL,"
             " account TEXT)");
        // Version 3: who made each write (null in the lines written before), the accounts and the
        // settings the servers share.
        bool hasAccount = false;
        {
            Statement columns(*this, "SELECT name FROM pragma_table_info('audit')");
            while (columns.step())
                hasAccount = hasAccount || columns.text(0) == std::string_view("account");
        }
        if (!hasAccount)
            exec("ALTER TABLE audit ADD COLUMN account TEXT");
        exec("CREATE TABLE IF NOT EXISTS accounts ("
             " name TEXT PRIMARY KEY,"
             " role TEXT NOT NULL CHECK (role IN ('candidate', 'staff')),"
             " password_hash TEXT NOT NULL,"
             " created_at TEXT NOT NULL)");
        exec("CREATE TABLE IF NOT EXISTS shared_settings ("
             " name TEXT PRIMARY KEY,"
             " value TEXT NOT NULL)");
        // Version 4: the answers of applies by their clients' idempotency keys.
        exec("CREATE TABLE IF NOT EXISTS apply_keys ("
             " key TEXT PRIMARY KEY,"
             " digest TEXT NOT NULL,"
             " answer TEXT NOT NULL)");
        // Version 5: the web front's sign-in per candidate and the throttles' shared counters.
        exec("CREATE TABLE IF NOT EXISTS candidate_access ("
             " candidate_id INTEGER PRIMARY KEY REFERENCES candidates (id) ON DELETE CASCADE,"
             " origin TEXT NOT NULL,"
             " code_hash TEXT,"
             " code_issued_at TEXT,"
             " code_issued_by TEXT,"
             " session_epoch INTEGER NOT NULL DEFAULT 0)");
        exec("CREATE TABLE IF NOT EXISTS throttle ("
             " key TEXT PRIMARY KEY,"
             " failures INTEGER NOT NULL,"
             " window_start_ms INTEGER NOT NULL,"
             " blocked_until_ms INTEGER NOT NULL)");
        exec("PRAGMA user_version = 5");
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void SqliteCandidateStore::scan(const RowVisitor& visit)
{
    std::lock_guard lock(m_mutex);
    std::size_t bytes = 0;
    {
        // A single statement reads one consistent snapshot.
        Statement s(*this, std::string("SELECT ") + SelectColumns + " FROM candidates ORDER BY id");
        std::array<std::optional<std::string_view>, FieldCount> cells;
        while (s.step()) {
            for (int i = 0; i < FieldCount; ++i) {
                cells[i] = s.text(i);
                bytes += cells[i] ? cells[i]->size() + 4 : 4;
            }
            visit(Cells(cells));
        }
    }
    // Room for the whole table in the page cache, so the scan after a write finds every page it
    // did not change still in memory instead of reading it again; SQLite's default holds 2 MiB.
    // Only pages actually read take memory.
    const std::size_t kib = std::min<std::size_t>(bytes / 1024 * 3 / 2, std::size_t(1) << 20);
    if (kib > m_cacheKib) {
        m_cacheKib = kib;
        exec(("PRAGMA cache_size = -" + std::to_string(kib)).c_str());
    }
}

std::optional<Picture> SqliteCandidateStore::photo(std::string_view key)
{
    std::lock_guard lock(m_mutex);
    Statement s(*this, "SELECT mime, data FROM photos WHERE photo_key = ?1");
    s.bind(1, key);
    if (!s.step())
        return std::nullopt;
    return Picture{std::string(s.text(0).value_or("")), s.blob(1)};
}

void SqliteCandidateStore::write(const std::function<void(CandidateWriter&)>& work, std::string_view)
{
    // A local COMMIT's outcome is always known: the key is not needed to tell it.
    std::lock_guard lock(m_mutex);
    exec("BEGIN IMMEDIATE");
    try {
        Writer writer(*this);
        work(writer);
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void SqliteCandidateStore::read(const std::function<void(CandidateReader&)>& work)
{
    // A connection of its own, outside m_mutex: in WAL mode its read transaction runs beside the
    // writer of m_db and of every other process, and query_only makes sure it writes nothing.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(m_fileName.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const QString message =
            QStringLiteral("无法打开数据库 %1：%2").arg(m_fileName, QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close(db);
        throw DatabaseError(message);
    }
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closed(db, &sqlite3_close);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    exec(db, m_fileName, "PRAGMA query_only = ON");
    exec(db, m_fileName, "BEGIN");
    try {
        Reader reader(db, m_fileName);
        reader.begin();
        work(reader);
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    exec(db, m_fileName, "COMMIT");
}

void SqliteCandidateStore::replaceAll(const std::function<bool(CandidateRow&, Picture&)>& next)
{
    std::lock_guard lock(m_mutex);
    exec("BEGIN IMMEDIATE");
    try {
        exec("DELETE FROM candidates");
        exec("DELETE FROM photos");
        // Fresh ids from 1, as in a new database.
        exec("DELETE FROM sqlite_sequence WHERE name = 'candidates'");
        Statement row(
            *this,
            "INSERT INTO candidates (KH, sfz, studentname, school, tel, addr, zhuanye, ceshih, sex, "
            "kc, zkcj, ceshihege, photo) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
        Statement picture(*this, "INSERT OR REPLACE INTO photos (photo_key, mime, data) VALUES (?1, ?2, ?3)");
        CandidateRow r;
        Picture p;
        while (true) {
            r = CandidateRow();
            p = Picture();
            if (!next(r, p))
                break;
            for (int i = KH; i < FieldCount; ++i)
                row.bind(i, r.values[i]);
            row.step();
            row.reset();
            if (!p.bytes.empty() && r.values[CandidateSchema::Photo]) {
                picture.bind(1, std::string_view(*r.values[CandidateSchema::Photo]));
                picture.bind(2, std::string_view(p.mimeType));
                picture.bindBlob(3, p.bytes);
                picture.step();
                picture.reset();
            }
        }
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::size_t SqliteCandidateStore::approximateRowCount()
{
    std::lock_guard lock(m_mutex);
    // The highest id, read from the end of the b-tree: the count, or more after deletions.
    Statement s(*this, "SELECT MAX(id) FROM candidates");
    if (!s.step())
        return 0;
    return std::size_t(std::max<std::int64_t>(0, s.integer(0)));
}

bool SqliteCandidateStore::isEmpty()
{
    std::lock_guard lock(m_mutex);
    Statement s(*this, "SELECT EXISTS (SELECT 1 FROM candidates)");
    s.step();
    return s.integer(0) == 0;
}

std::int64_t SqliteCandidateStore::revision()
{
    std::lock_guard lock(m_mutex);
    // Changes exactly when another connection has committed since this one last asked.
    Statement s(*this, "PRAGMA data_version");
    s.step();
    return s.integer(0);
}

void SqliteCandidateStore::scanAudit(const std::function<void(const AuditEntry&)>& visit)
{
    std::lock_guard lock(m_mutex);
    Statement s(*this,
                "SELECT at, source, action, kh, changes, result, reason, account FROM audit ORDER BY id");
    while (s.step()) {
        AuditEntry e;
        e.when = QDateTime::fromString(QString::fromUtf8(s.text(0).value_or("")), Qt::ISODateWithMs);
        e.source = s.text(1).value_or("");
        e.action = s.text(2).value_or("");
        if (auto kh = s.text(3))
            e.kh = std::string(*kh);
        e.changes = s.text(4).value_or("");
        e.result = s.text(5).value_or("");
        e.reason = s.text(6).value_or("");
        e.account = s.text(7).value_or("");
        visit(e);
    }
}

std::optional<StoredAccount> SqliteCandidateStore::account(std::string_view name)
{
    std::lock_guard lock(m_mutex);
    Statement s(*this, "SELECT name, role, password_hash, created_at FROM accounts WHERE name = ?1");
    s.bind(1, name);
    if (!s.step())
        return std::nullopt;
    return Writer::accountFrom(s);
}

std::optional<CandidateRow> SqliteCandidateStore::candidate(std::int64_t id)
{
    std::lock_guard lock(m_mutex);
    return Writer(*this).find(id);
}

std::optional<CandidateRow> SqliteCandidateStore::candidateByKH(std::string_view kh)
{
    std::lock_guard lock(m_mutex);
    return Writer(*this).findByKH(kh);
}

CandidateAccess SqliteCandidateStore::access(std::int64_t id)
{
    std::lock_guard lock(m_mutex);
    return readAccess(id);
}

CandidateAccess SqliteCandidateStore::readAccess(std::int64_t id)
{
    Statement s(*this, "SELECT origin, code_hash, code_issued_at, code_issued_by, session_epoch "
                       "FROM candidate_access WHERE candidate_id = ?1");
    s.bind(1, id);
    CandidateAccess a;
    a.candidateId = id;
    if (s.step()) {
        a.origin = CandidateAccess::originFromName(s.text(0).value_or(""));
        a.codeHash = s.text(1).value_or("");
        a.codeIssuedAt = s.text(2).value_or("");
        a.codeIssuedBy = s.text(3).value_or("");
        a.sessionEpoch = s.integer(4);
    }
    return a;
}

std::map<std::string, std::string> SqliteCandidateStore::settings()
{
    std::lock_guard lock(m_mutex);
    Statement s(*this, "SELECT name, value FROM shared_settings");
    std::map<std::string, std::string> values;
    while (s.step())
        values.emplace(s.text(0).value_or(""), s.text(1).value_or(""));
    return values;
}
