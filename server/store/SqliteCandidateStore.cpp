#include "server/store/SqliteCandidateStore.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "server/store/AnswerSkeleton.h"
#include "server/store/AuditChanges.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateAccess.h"
#include "server/store/CandidateReader.h"
#include "server/store/CandidateRow.h"
#include "server/store/CandidateWriter.h"
#include "server/store/ErasedCount.h"
#include "server/store/StoredAccount.h"
#include "server/store/ThrottleRecord.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QFile>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <unistd.h>
#include <unordered_map>

namespace {
using namespace CandidateSchema;

constexpr int SchemaVersion = 9;

// The last number the change log gave, 0 before its first entry.
const char* const LastChange =
    "SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'candidate_changes'), 0)";
// Entries beyond this many before the last are forgotten; a position older re-reads the table.
constexpr std::int64_t ChangesKept = 200000;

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
    // `firstChange`: the change log's last number when the transaction began.
    Writer(SqliteCandidateStore& store, std::int64_t firstChange = 0)
        : m_store(store), m_firstChange(firstChange)
    {
    }

    // The range of the change log's numbers this transaction wrote, "after:last": the file has one
    // writer at a time, so they follow each other.
    std::string transaction() override
    {
        Statement s(m_store, LastChange);
        s.step();
        return std::to_string(m_firstChange) + ":" + std::to_string(s.integer(0));
    }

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

        Statement store(
            m_store, "INSERT OR REPLACE INTO photos (photo_key, mime, data, set_by) VALUES (?1, ?2, ?3, ?4)");
        store.bind(1, key);
        store.bind(2, std::string_view(picture.mimeType));
        store.bindBlob(3, picture.bytes);
        if (!picture.setBy.empty())
            store.bind(4, std::string_view(picture.setBy));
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
        // Tied to the row that has the line's exam number now, so that an erasure finds the line
        // under any exam number the row had.
        Statement s(m_store, "INSERT INTO audit (at, source, action, kh, changes, result, reason, account, "
                             "candidate_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                             "(SELECT id FROM candidates WHERE KH = ?4))");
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
        forgetAnswersOf(id);
        // Its web sign-in goes with it (ON DELETE CASCADE).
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

    Erased erase(const std::vector<std::int64_t>& ids) override
    {
        Erased erased;
        std::set<std::int64_t> rows;
        std::set<std::string> numbers, pictures;
        for (const std::int64_t id : ids) {
            if (const std::optional<CandidateRow> row = find(id)) {
                rows.insert(id);
                numbers.insert(row->values[KH].value_or(""));
                if (row->values[Photo])
                    pictures.insert(*row->values[Photo]);
            }
        }
        if (rows.empty())
            return erased;
        {
            // One pass over the audit, not one per candidate: the table has no index but its id.
            std::vector<std::pair<std::int64_t, std::string>> found;
            Statement lines(m_store, "SELECT id, kh, candidate_id, changes FROM audit");
            while (lines.step()) {
                const std::optional<std::string_view> kh = lines.text(1);
                const bool tied = lines.text(2) && rows.count(lines.integer(2));
                if (tied || (kh && numbers.count(std::string(*kh))))
                    found.emplace_back(lines.integer(0), std::string(lines.text(3).value_or("")));
            }
            Statement anonymous(m_store, "UPDATE audit SET kh = NULL, candidate_id = NULL, changes = ?1 "
                                         "WHERE id = ?2");
            for (const auto& [line, changes] : found) {
                anonymous.bind(1, AuditChanges::erased(changes));
                anonymous.bind(2, line);
                anonymous.step();
                anonymous.reset();
            }
            erased.auditLines = int(found.size());
        }
        Statement access(m_store, "SELECT count(*) FROM candidate_access WHERE candidate_id = ?1");
        // Its web sign-in goes with the row (ON DELETE CASCADE).
        Statement drop(m_store, "DELETE FROM candidates WHERE id = ?1");
        for (const std::int64_t id : rows) {
            access.bind(1, id);
            access.step();
            erased.webSignIns += int(access.integer(0));
            access.reset();
            erased.answers += forgetAnswersOf(id);
            drop.bind(1, id);
            drop.step();
            drop.reset();
        }
        erased.candidates = int(rows.size());
        // The pictures of these rows that no other row shows: the rest of the table read once.
        std::set<std::string> shown;
        {
            Statement still(m_store, "SELECT photo FROM candidates WHERE photo IS NOT NULL");
            while (still.step())
                shown.insert(std::string(*still.text(0)));
        }
        Statement unused(m_store, "DELETE FROM photos WHERE photo_key = ?1");
        for (const std::string& key : pictures) {
            if (shown.count(key))
                continue;
            unused.bind(1, std::string_view(key));
            unused.step();
            erased.photos += sqlite3_changes(m_store.m_db);
            unused.reset();
        }
        return erased;
    }

    void addErasedCount(const ErasedCount& c) override
    {
        Statement s(m_store,
                    "INSERT INTO erased_counts (zhuanye, kc, ceshihege, count) VALUES (?1, ?2, ?3, ?4) "
                    "ON CONFLICT (zhuanye, kc, ceshihege) DO UPDATE SET count = count + excluded.count");
        s.bind(1, c.zhuanye);
        s.bind(2, c.kc);
        s.bind(3, c.ceshihege);
        s.bind(4, std::int64_t(c.count));
        s.step();
    }

    std::vector<StoredAccount> accounts() override
    {
        Statement s(
            m_store,
            "SELECT name, role, password_hash, created_at, admin, disabled FROM accounts ORDER BY name");
        std::vector<StoredAccount> list;
        while (s.step())
            list.push_back(accountFrom(s));
        return list;
    }

    void putAccount(const StoredAccount& account) override
    {
        Statement s(m_store, "INSERT OR REPLACE INTO accounts (name, role, password_hash, created_at, admin, "
                             "disabled) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        s.bind(1, account.name);
        s.bind(2, std::string_view(StoredAccount::roleName(account.role)));
        s.bind(3, account.passwordHash);
        s.bind(4, account.createdAt);
        s.bind(5, std::int64_t(account.admin));
        s.bind(6, std::int64_t(account.disabled));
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
        a.admin = s.integer(4) != 0;
        a.disabled = s.integer(5) != 0;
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
        const std::optional<AnswerSkeleton::Reduced> reduced = AnswerSkeleton::reduce(answer);
        if (!reduced)
            throw DatabaseError(QStringLiteral("应答的格式无法保存（%1）").arg(m_store.m_fileName));
        Statement s(m_store,
                    "INSERT INTO apply_keys (key, digest, answer, stored_at) VALUES (?1, ?2, ?3, ?4)");
        s.bind(1, key);
        s.bind(2, requestDigest);
        s.bind(3, reduced->answer);
        s.bind(4, std::int64_t(Clock::currentMSecsSinceEpoch()));
        s.step();
        tieAnswer(key, reduced->candidates);
    }

    void tieAnswer(std::string_view key, const std::vector<std::int64_t>& candidates)
    {
        Statement tie(m_store, "INSERT OR IGNORE INTO apply_key_rows (candidate_id, key) VALUES (?1, ?2)");
        for (const std::int64_t id : candidates) {
            tie.bind(1, id);
            tie.bind(2, key);
            tie.step();
            tie.reset();
        }
    }

    void dropAnswersBefore(std::int64_t ms) override
    {
        // Their ties go with them (ON DELETE CASCADE).
        Statement s(m_store, "DELETE FROM apply_keys WHERE stored_at < ?1");
        s.bind(1, ms);
        s.step();
    }

    // The stored answers that name the row keep nothing of it (AnswerSkeleton::forget); returns how many.
    int forgetAnswersOf(std::int64_t id)
    {
        std::vector<std::pair<std::string, std::string>> keys;
        {
            Statement tied(m_store, "SELECT k.key, k.answer FROM apply_keys k JOIN apply_key_rows r "
                                    "ON r.key = k.key WHERE r.candidate_id = ?1");
            tied.bind(1, id);
            while (tied.step())
                keys.emplace_back(tied.text(0).value_or(""), tied.text(1).value_or(""));
        }
        Statement forget(m_store, "UPDATE apply_keys SET answer = ?1, digest = ?2 WHERE key = ?3");
        for (const auto& [key, answer] : keys) {
            forget.bind(1, AnswerSkeleton::forget(answer, id));
            forget.bind(2, std::string_view(AnswerSkeleton::ForgottenRequest));
            forget.bind(3, key);
            forget.step();
            forget.reset();
        }
        Statement untie(m_store, "DELETE FROM apply_key_rows WHERE candidate_id = ?1");
        untie.bind(1, id);
        untie.step();
        return int(keys.size());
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
    const std::int64_t m_firstChange;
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
    // Deleted content is overwritten with zeros, so that a deleted candidate is not left in the
    // file's free space (the WAL is emptied after a delete, see reclaimSpace). Debian's SQLite does
    // so by default; others, Windows' among them, do not.
    exec("PRAGMA secure_delete=ON");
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
             " created_at TEXT NOT NULL,"
             " admin INTEGER NOT NULL DEFAULT 0,"
             " disabled INTEGER NOT NULL DEFAULT 0)");
        exec("CREATE TABLE IF NOT EXISTS shared_settings ("
             " name TEXT PRIMARY KEY,"
             " value TEXT NOT NULL)");
        // Version 4: the answers of applies by their clients' idempotency keys.
        exec("CREATE TABLE IF NOT EXISTS apply_keys ("
             " key TEXT PRIMARY KEY,"
             " digest TEXT NOT NULL,"
             " answer TEXT NOT NULL,"
             " stored_at INTEGER NOT NULL DEFAULT 0)");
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
        // Version 6: stored answers keep no personal value, expire and go with their candidates;
        // audit lines keep no values and are tied to their rows; the counts of erased candidates.
        if (!hasColumn("apply_keys", "stored_at"))
            exec("ALTER TABLE apply_keys ADD COLUMN stored_at INTEGER NOT NULL DEFAULT 0");
        exec("CREATE INDEX IF NOT EXISTS apply_keys_stored_at ON apply_keys (stored_at)");
        exec("CREATE TABLE IF NOT EXISTS apply_key_rows ("
             " candidate_id INTEGER NOT NULL,"
             " key TEXT NOT NULL REFERENCES apply_keys (key) ON DELETE CASCADE,"
             " PRIMARY KEY (candidate_id, key)) WITHOUT ROWID");
        exec("CREATE INDEX IF NOT EXISTS apply_key_rows_key ON apply_key_rows (key)");
        if (!hasColumn("audit", "candidate_id"))
            exec("ALTER TABLE audit ADD COLUMN candidate_id INTEGER");
        exec("CREATE TABLE IF NOT EXISTS erased_counts ("
             " zhuanye TEXT NOT NULL,"
             " kc TEXT NOT NULL,"
             " ceshihege TEXT NOT NULL,"
             " count INTEGER NOT NULL,"
             " PRIMARY KEY (zhuanye, kc, ceshihege))");
        if (current < 6)
            upgradeRowsToVersion6();
        // Version 7: the staff accounts that administer the others, and disabled accounts.
        if (!hasColumn("accounts", "admin"))
            exec("ALTER TABLE accounts ADD COLUMN admin INTEGER NOT NULL DEFAULT 0");
        if (!hasColumn("accounts", "disabled"))
            exec("ALTER TABLE accounts ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0");
        // Version 8: who set each photo, the candidate from the web front or a staff account.
        if (!hasColumn("photos", "set_by"))
            exec("ALTER TABLE photos ADD COLUMN set_by TEXT");
        // Version 9: the change log, which tells a reader (this server, another one, after a staff
        // command) which rows to read again. Every row's change is noted, by any writer; a change
        // of the shared settings under a null id, which stands for the whole table.
        exec("CREATE TABLE IF NOT EXISTS candidate_changes ("
             " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
             " candidate_id INTEGER)");
        exec("CREATE TRIGGER IF NOT EXISTS candidates_inserted AFTER INSERT ON candidates BEGIN"
             " INSERT INTO candidate_changes (candidate_id) VALUES (NEW.id); END");
        exec("CREATE TRIGGER IF NOT EXISTS candidates_updated AFTER UPDATE ON candidates BEGIN"
             " INSERT INTO candidate_changes (candidate_id) VALUES (NEW.id);"
             " INSERT INTO candidate_changes (candidate_id) SELECT OLD.id WHERE OLD.id <> NEW.id; END");
        exec("CREATE TRIGGER IF NOT EXISTS candidates_deleted AFTER DELETE ON candidates BEGIN"
             " INSERT INTO candidate_changes (candidate_id) VALUES (OLD.id); END");
        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
            exec((std::string("CREATE TRIGGER IF NOT EXISTS shared_settings_") + event + " AFTER " + event +
                  " ON shared_settings BEGIN INSERT INTO candidate_changes (candidate_id) VALUES (NULL); END")
                     .c_str());
        }
        exec(("PRAGMA user_version = " + std::to_string(SchemaVersion)).c_str());
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // What the rows upgraded above held before is still in the file's free pages, written before
    // deleted content was zeroed: the file is rebuilt without it.
    // Another process that has the file open keeps VACUUM from running; the upgrade stands all the
    // same, and the next erasure run rebuilds the file.
    if (current > 0 && current < 6) {
        try {
            reclaimSpaceLocked(true);
        } catch (const DatabaseError&) {
        }
    }
}

bool SqliteCandidateStore::hasColumn(const char* table, std::string_view column)
{
    Statement columns(*this, std::string("SELECT name FROM pragma_table_info('") + table + "')");
    while (columns.step()) {
        if (columns.text(0) == column)
            return true;
    }
    return false;
}

void SqliteCandidateStore::upgradeRowsToVersion6()
{
    Writer writer(*this);
    // Stored answers: their skeletons, tied to their rows, or forgotten where the row was deleted;
    // a key of an earlier server counts from now. One whose answer cannot be read is of no use to a
    // repeat and goes.
    {
        std::vector<std::pair<std::string, std::string>> keys;
        {
            Statement all(*this, "SELECT key, answer FROM apply_keys");
            while (all.step())
                keys.emplace_back(all.text(0).value_or(""), all.text(1).value_or(""));
        }
        Statement update(*this, "UPDATE apply_keys SET answer = ?1, stored_at = ?2 WHERE key = ?3");
        Statement forgotten(*this, "UPDATE apply_keys SET digest = ?1 WHERE key = ?2");
        Statement drop(*this, "DELETE FROM apply_keys WHERE key = ?1");
        for (const auto& [key, answer] : keys) {
            std::optional<AnswerSkeleton::Reduced> reduced = AnswerSkeleton::reduce(answer);
            if (!reduced) {
                drop.bind(1, key);
                drop.step();
                drop.reset();
                continue;
            }
            std::vector<std::int64_t> present;
            for (const std::int64_t id : reduced->candidates) {
                if (writer.find(id)) {
                    present.push_back(id);
                    continue;
                }
                reduced->answer = AnswerSkeleton::forget(reduced->answer, id);
                forgotten.bind(1, std::string_view(AnswerSkeleton::ForgottenRequest));
                forgotten.bind(2, key);
                forgotten.step();
                forgotten.reset();
            }
            update.bind(1, reduced->answer);
            update.bind(2, std::int64_t(Clock::currentMSecsSinceEpoch()));
            update.bind(3, key);
            update.step();
            update.reset();
            writer.tieAnswer(key, present);
        }
    }
    // Audit lines: values masked, and each tied to its row: by the row's id where the line names
    // it, else by its exam number, now or before a staff correction changed it.
    std::map<std::string, std::int64_t> earlierNumbers;
    {
        Statement corrections(*this, "SELECT changes FROM audit WHERE action = 'staff-correct'");
        while (corrections.step()) {
            const auto changes = nlohmann::json::parse(corrections.text(0).value_or("{}"), nullptr, false);
            if (changes.is_object() && changes.contains("previousKH") && changes["previousKH"].is_string() &&
                changes.contains("id") && changes["id"].is_number_integer())
                earlierNumbers[changes["previousKH"].get<std::string>()] = changes["id"].get<std::int64_t>();
        }
    }
    Statement rowOf(*this, "SELECT id FROM candidates WHERE KH = ?1");
    Statement update(*this, "UPDATE audit SET changes = ?1, candidate_id = ?2 WHERE id = ?3");
    std::int64_t after = 0;
    while (true) {
        // In slices, so that a long audit is never held in memory whole.
        struct Line
        {
            std::int64_t id;
            std::optional<std::string> kh;
            std::string changes;
        };
        std::vector<Line> slice;
        {
            Statement lines(*this, "SELECT id, kh, changes FROM audit WHERE id > ?1 ORDER BY id LIMIT 4096");
            lines.bind(1, after);
            while (lines.step()) {
                Line line{lines.integer(0), std::nullopt, std::string(lines.text(2).value_or(""))};
                if (auto kh = lines.text(1))
                    line.kh = std::string(*kh);
                slice.push_back(std::move(line));
            }
        }
        if (slice.empty())
            break;
        for (const Line& line : slice) {
            std::optional<std::int64_t> tied;
            const auto changes = nlohmann::json::parse(line.changes, nullptr, false);
            if (changes.is_object() && changes.contains("id") && changes["id"].is_number_integer())
                tied = changes["id"].get<std::int64_t>();
            if (!tied && line.kh) {
                rowOf.bind(1, *line.kh);
                if (rowOf.step())
                    tied = rowOf.integer(0);
                else if (const auto earlier = earlierNumbers.find(*line.kh); earlier != earlierNumbers.end())
                    tied = earlier->second;
                rowOf.reset();
            }
            // Account and calendar lines name no candidate.
            if (!line.kh && !tied)
                continue;
            update.bind(1, AuditChanges::masked(line.changes));
            if (tied)
                update.bind(2, *tied);
            else
                update.bind(2, std::optional<std::string>());
            update.bind(3, line.id);
            update.step();
            update.reset();
        }
        after = slice.back().id;
    }
}

// A position is the change log's last number as of the read.
std::string SqliteCandidateStore::scan(const RowVisitor& visit)
{
    std::lock_guard lock(m_mutex);
    std::size_t bytes = 0;
    std::int64_t position = 0;
    // The rows and the position in one read transaction.
    exec("BEGIN");
    try {
        {
            Statement last(*this, LastChange);
            last.step();
            position = last.integer(0);
        }
        Statement s(*this, std::string("SELECT ") + SelectColumns + " FROM candidates ORDER BY id");
        std::array<std::optional<std::string_view>, FieldCount> cells;
        while (s.step()) {
            for (int i = 0; i < FieldCount; ++i) {
                cells[i] = s.text(i);
                bytes += cells[i] ? cells[i]->size() + 4 : 4;
            }
            visit(Cells(cells));
        }
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    exec("COMMIT");
    // Room for the whole table in the page cache, so the scan after a write finds every page it
    // did not change still in memory instead of reading it again; SQLite's default holds 2 MiB.
    // Only pages actually read take memory.
    const std::size_t kib = std::min<std::size_t>(bytes / 1024 * 3 / 2, std::size_t(1) << 20);
    if (kib > m_cacheKib) {
        m_cacheKib = kib;
        exec(("PRAGMA cache_size = -" + std::to_string(kib)).c_str());
    }
    return std::to_string(position);
}

CandidateStore::Changes SqliteCandidateStore::changesSince(const std::string& since,
                                                           const std::set<std::string>& own)
{
    std::lock_guard lock(m_mutex);
    Changes changes;
    std::int64_t from = 0;
    try {
        std::size_t used = 0;
        from = std::stoll(since, &used);
        if (used != since.size() || from < 0)
            return changes;
    } catch (const std::exception&) {
        return changes;
    }
    // The own transactions' ranges of numbers.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const std::string& t : own) {
        const auto colon = t.find(':');
        if (colon != std::string::npos)
            ranges.emplace_back(std::stoll(t.substr(0, colon)), std::stoll(t.substr(colon + 1)));
    }
    const auto ownOf = [&](std::int64_t seq) -> const std::string* {
        auto t = own.begin();
        for (std::size_t i = 0; i < ranges.size(); ++i, ++t) {
            if (seq > ranges[i].first && seq <= ranges[i].second)
                return &*t;
        }
        return nullptr;
    };
    exec("BEGIN");
    try {
        std::int64_t last = 0;
        {
            Statement s(*this, LastChange);
            s.step();
            last = s.integer(0);
        }
        if (last < from) {
            // Another file, or one restored from before.
            exec("COMMIT");
            return changes;
        }
        changes.position = std::to_string(last);
        if (last > from) {
            {
                // Numbers follow each other without gaps, unless forgotten.
                Statement oldest(*this, "SELECT coalesce(min(seq), 0) FROM candidate_changes");
                oldest.step();
                if (oldest.integer(0) == 0 || oldest.integer(0) > from + 1) {
                    exec("COMMIT");
                    changes.position.clear();
                    return changes;
                }
            }
            std::map<std::int64_t, const std::string*> changed; // null: read it
            {
                Statement log(*this,
                              "SELECT seq, candidate_id FROM candidate_changes WHERE seq > ?1 ORDER BY seq");
                log.bind(1, from);
                while (log.step()) {
                    if (!log.text(1)) {
                        exec("COMMIT");
                        changes.position.clear();
                        return changes;
                    }
                    const std::string* mine = ownOf(log.integer(0));
                    if (mine)
                        changes.ownCommitted.insert(*mine);
                    const auto [at, added] = changed.try_emplace(log.integer(1), mine);
                    if (!added && at->second != mine)
                        at->second = nullptr;
                }
            }
            Statement row(*this, FindById);
            for (const auto& [id, mine] : changed) {
                if (mine) {
                    changes.own.emplace_back(id, *mine);
                    continue;
                }
                row.bind(1, id);
                if (auto found = row.row())
                    changes.rows.push_back(std::move(*found));
                else
                    changes.removed.push_back(id);
                row.reset();
            }
        }
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    changes.complete = true;
    return changes;
}

std::optional<Picture> SqliteCandidateStore::photo(std::string_view key)
{
    std::lock_guard lock(m_mutex);
    Statement s(*this, "SELECT mime, data, set_by FROM photos WHERE photo_key = ?1");
    s.bind(1, key);
    if (!s.step())
        return std::nullopt;
    return Picture{std::string(s.text(0).value_or("")), s.blob(1), std::string(s.text(2).value_or(""))};
}

void SqliteCandidateStore::write(const std::function<void(CandidateWriter&)>& work, std::string_view, Reach)
{
    // A local COMMIT's outcome is always known: the key is not needed to tell it. The file has one
    // writer at a time whatever the reach.
    std::lock_guard lock(m_mutex);
    exec("BEGIN IMMEDIATE");
    try {
        std::int64_t first = 0;
        {
            Statement last(*this, LastChange);
            last.step();
            first = last.integer(0);
        }
        Writer writer(*this, first);
        work(writer);
        // The log's oldest entries go (a probe of its key when there are none); a reader that had not
        // caught up re-reads the table.
        if (first > ChangesKept) {
            Statement prune(*this, "DELETE FROM candidate_changes WHERE seq <= ?1");
            prune.bind(1, first - ChangesKept);
            prune.step();
        }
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
        std::int64_t first = 0;
        {
            Statement last(*this, LastChange);
            last.step();
            first = last.integer(0);
        }
        exec("DELETE FROM candidates");
        exec("DELETE FROM photos");
        // Of rows that are gone, whose ids the new ones take.
        exec("DELETE FROM apply_keys");
        exec("DELETE FROM erased_counts");
        exec("UPDATE audit SET candidate_id = NULL");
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
        // One entry for the whole table tells every reader to read it again; the rows' are not needed.
        {
            Statement drop(*this, "DELETE FROM candidate_changes WHERE seq > ?1");
            drop.bind(1, first);
            drop.step();
        }
        exec("INSERT INTO candidate_changes (candidate_id) VALUES (NULL)");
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
    Statement s(
        *this, "SELECT name, role, password_hash, created_at, admin, disabled FROM accounts WHERE name = ?1");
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

std::map<std::int64_t, std::string> SqliteCandidateStore::origins()
{
    std::lock_guard lock(m_mutex);
    Statement s(*this, "SELECT candidate_id, origin FROM candidate_access WHERE origin <> 'computer'");
    std::map<std::int64_t, std::string> out;
    while (s.step())
        out.emplace(s.integer(0), std::string(s.text(1).value_or("")));
    return out;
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

std::vector<ErasedCount> SqliteCandidateStore::erasedCounts()
{
    std::lock_guard lock(m_mutex);
    Statement s(*this,
                "SELECT zhuanye, kc, ceshihege, count FROM erased_counts ORDER BY zhuanye, kc, ceshihege");
    std::vector<ErasedCount> counts;
    while (s.step())
        counts.push_back(ErasedCount{std::string(s.text(0).value_or("")), std::string(s.text(1).value_or("")),
                                     std::string(s.text(2).value_or("")), int(s.integer(3))});
    return counts;
}

bool SqliteCandidateStore::reclaimSpace(bool rewrite)
{
    std::lock_guard lock(m_mutex);
    return reclaimSpaceLocked(rewrite);
}

bool SqliteCandidateStore::reclaimSpaceLocked(bool rewrite)
{
    // Every frame into the file and the WAL cut to nothing: its older frames held the rows as they
    // were. A reader of another process on an older snapshot keeps that from completing.
    const auto checkpoint = [this] {
        int logged = 0, done = 0;
        const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logged, &done);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY)
            fail("checkpoint");
        return rc == SQLITE_OK;
    };
    bool complete = checkpoint();
    if (rewrite) {
        exec("VACUUM");
        complete = checkpoint() && complete;
    }
    return complete;
}
