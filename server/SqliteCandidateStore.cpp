#include "SqliteCandidateStore.h"

#include "CandidateRow.h"
#include "CandidateWriter.h"
#include "Exception.h"

#include <sqlite3.h>

#include <QByteArray>

namespace {
using namespace CandidateSchema;

constexpr int SchemaVersion = 1;

// Column names are fixed text from the schema, never input.
const char* const SelectColumns =
    "id, KH, sfz, studentname, school, tel, addr, zhuanye, ceshih, sex, kc, zkcj, "
    "ceshihege, photo";
} // namespace

// A prepared statement; every value goes in through a bound parameter.
class SqliteCandidateStore::Statement
{
public:
    Statement(const SqliteCandidateStore& store, const std::string& sql) : m_store(store)
    {
        // A failed prepare throws from the constructor, so no Statement exists without a compiled
        // statement.
        if (sqlite3_prepare_v2(store.m_db, sql.c_str(), int(sql.size()), &m_stmt, nullptr) != SQLITE_OK)
            store.fail("prepare");
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, const std::optional<std::string>& value)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go away after
        // binding; an empty optional binds NULL.
        const int rc =
            value ? sqlite3_bind_text(m_stmt, index, value->data(), int(value->size()), SQLITE_TRANSIENT)
                  : sqlite3_bind_null(m_stmt, index);
        if (rc != SQLITE_OK)
            m_store.fail("bind");
    }
    void bind(int index, std::string_view value)
    {
        if (sqlite3_bind_text(m_stmt, index, value.data(), int(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            m_store.fail("bind");
    }
    void bindBlob(int index, const std::string& value)
    {
        if (sqlite3_bind_blob(m_stmt, index, value.data(), int(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            m_store.fail("bind");
    }
    void bind(int index, std::int64_t value)
    {
        if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
            m_store.fail("bind");
    }

    // True while a row is available; throws on error.
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        m_store.fail("step");
    }
    // The extended result code of a failed step, for callers that handle a constraint.
    int stepResult() { return sqlite3_step(m_stmt); }
    void reset()
    {
        // Clearing the bindings after the reset means any parameter the next use leaves unbound is
        // NULL, not the previous row's value.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

    std::optional<std::string_view> text(int column) const
    {
        // Null comes back as a null pointer; the id is converted to its decimal text.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        if (!p)
            return std::nullopt;
        // The view points into SQLite's buffer and stays valid only until the next step, reset or
        // finalize.
        return std::string_view(p, std::size_t(sqlite3_column_bytes(m_stmt, column)));
    }
    std::string blob(int column) const
    {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        // A NULL or zero-length blob gives an empty string.
        return p ? std::string(p, std::size_t(sqlite3_column_bytes(m_stmt, column))) : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

private:
    const SqliteCandidateStore& m_store;
    sqlite3_stmt* m_stmt = nullptr;
};

class SqliteCandidateStore::Writer : public CandidateWriter
{
public:
    explicit Writer(SqliteCandidateStore& store) : m_store(store) {}

    std::optional<CandidateRow> find(std::int64_t id) override
    {
        // Column i of SelectColumns fills values[i]; the id at column 0 is also read as a number
        // into row.id.
        Statement s(m_store, std::string("SELECT ") + SelectColumns + " FROM candidates WHERE id = ?1");
        s.bind(1, id);
        if (!s.step())
            return std::nullopt;
        CandidateRow row;
        row.id = s.integer(0);
        for (int i = 0; i < FieldCount; ++i) {
            if (auto v = s.text(i))
                row.values[i] = std::string(*v);
        }
        return row;
    }

    InsertStatus insert(CandidateRow& row) override
    {
        Statement s(m_store, "INSERT INTO candidates (KH, sfz, studentname, school, tel, addr, zhuanye, sex) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        // Parameter i takes field i, which relies on KH..Zhuanye being numbered 1..7 in the
        // statement's column order; sex is not next to them and is bound on its own.
        for (int i = KH; i <= Zhuanye; ++i)
            s.bind(i, row.values[i]);
        s.bind(8, row.values[Sex]);
        // stepResult() returns the code instead of throwing. SQLITE_CONSTRAINT_UNIQUE is an
        // extended code, seen only because the constructor turns extended codes on. The refused
        // statement is undone on its own, and the transaction stays open.
        const int rc = s.stepResult();
        // KH is the table's one UNIQUE column.
        if (rc == SQLITE_CONSTRAINT_UNIQUE)
            return InsertStatus::DuplicateKH;
        if (rc != SQLITE_DONE)
            m_store.fail("insert");
        // Re-reading by the new rowid returns the row as stored, with its id and NULL in the
        // columns this insert did not set.
        row = *find(sqlite3_last_insert_rowid(m_store.m_db));
        return InsertStatus::Inserted;
    }

    void setScore(std::int64_t id, const std::optional<std::string>& zkcj) override
    {
        Statement s(m_store, "UPDATE candidates SET zkcj = ?1 WHERE id = ?2");
        s.bind(1, zkcj);
        s.bind(2, id);
        // An id with no row updates nothing and raises no error.
        s.step();
    }

private:
    SqliteCandidateStore& m_store;
};

SqliteCandidateStore::SqliteCandidateStore(const QString& fileName) : m_fileName(fileName)
{
    const QByteArray path = fileName.toUtf8();
    if (sqlite3_open_v2(path.constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const QString message =
            QStringLiteral("无法打开数据库 %1：%2").arg(fileName, QString::fromUtf8(sqlite3_errmsg(m_db)));
        // sqlite3_open_v2 can return a connection handle even when it fails, so the handle is
        // closed before throwing.
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DatabaseError(message);
    }
    // m_mutex serialises every use of the connection, so SQLite's own per-call locking is not needed.
    sqlite3_extended_result_codes(m_db, 1);
    // Waits up to 5000 ms for a lock held by another connection before a call fails as busy.
    sqlite3_busy_timeout(m_db, 5000);
    // Write-ahead logging lets readers proceed while a write transaction is open; synchronous=FULL
    // below syncs at each commit.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
    createSchema();
}

SqliteCandidateStore::~SqliteCandidateStore()
{
    sqlite3_close(m_db);
}

void SqliteCandidateStore::exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error ? error : sqlite3_errmsg(m_db));
        sqlite3_free(error);
        throw DatabaseError(QStringLiteral("数据库错误（%1）：%2").arg(m_fileName, message));
    }
}

void SqliteCandidateStore::fail(const char* what) const
{
    throw DatabaseError(
        QStringLiteral("数据库错误（%1，%2）：%3")
            .arg(m_fileName, QString::fromLatin1(what), QString::fromUtf8(sqlite3_errmsg(m_db))));
}

void SqliteCandidateStore::createSchema()
{
    Statement version(*this, "PRAGMA user_version");
    version.step();
    const std::int64_t current = version.integer(0);
    if (current == SchemaVersion)
        return;
    if (current != 0)
        throw DatabaseError(QStringLiteral("数据库 %1 的格式版本 %2 不受支持").arg(m_fileName).arg(current));
    // The two tables and the version stamp commit together, so a failure leaves user_version at 0
    // and the next open tries again.
    exec("BEGIN IMMEDIATE");
    try {
        exec("CREATE TABLE IF NOT EXISTS candidates ("
             " id INTEGER PRIMARY KEY,"
             " KH TEXT NOT NULL UNIQUE,"
             " sfz TEXT, studentname TEXT, school TEXT, tel TEXT, addr TEXT, zhuanye TEXT,"
             " ceshih TEXT, sex TEXT, kc TEXT, zkcj TEXT, ceshihege TEXT,"
             " photo TEXT)");
        // Pictures apart from the rows, so that reading the table never touches their bytes.
        exec("CREATE TABLE IF NOT EXISTS photos ("
             " photo_key TEXT PRIMARY KEY,"
             " mime TEXT NOT NULL,"
             " data BLOB NOT NULL)");
        exec("PRAGMA user_version = 1");
        exec("COMMIT");
    } catch (...) {
        // The rollback's own result is ignored, so the original exception is the one that
        // propagates.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void SqliteCandidateStore::scan(const RowVisitor& visit)
{
    std::lock_guard lock(m_mutex);
    // A single statement reads one consistent snapshot.
    Statement s(*this, std::string("SELECT ") + SelectColumns + " FROM candidates ORDER BY id");
    // Views into the current row only; the visitor must copy what it keeps, because the next step
    // invalidates them.
    std::array<std::optional<std::string_view>, FieldCount> cells;
    while (s.step()) {
        for (int i = 0; i < FieldCount; ++i)
            cells[i] = s.text(i);
        visit(Cells(cells));
    }
}

std::optional<Picture> SqliteCandidateStore::photo(std::string_view key)
{
    std::lock_guard lock(m_mutex);
    Statement s(*this, "SELECT mime, data FROM photos WHERE photo_key = ?1");
    s.bind(1, key);
    if (!s.step())
        return std::nullopt;
    // A NULL mime type comes back as an empty string.
    return Picture{std::string(s.text(0).value_or("")), s.blob(1)};
}

void SqliteCandidateStore::write(const std::function<void(CandidateWriter&)>& work)
{
    std::lock_guard lock(m_mutex);
    // IMMEDIATE takes the write lock at the start, so the work cannot fail later for want of it.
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

void SqliteCandidateStore::replaceAll(const std::function<bool(CandidateRow&, Picture&)>& next)
{
    std::lock_guard lock(m_mutex);
    exec("BEGIN IMMEDIATE");
    try {
        // Rows are replaced, not merged; with the table empty, new ids restart at 1, which keeps
        // MAX(id) equal to the row count.
        exec("DELETE FROM candidates");
        exec("DELETE FROM photos");
        Statement row(
            *this,
            "INSERT INTO candidates (KH, sfz, studentname, school, tel, addr, zhuanye, ceshih, sex, "
            "kc, zkcj, ceshihege, photo) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
        // OR REPLACE: when several rows name the same photo key, the last picture given wins.
        Statement picture(*this, "INSERT OR REPLACE INTO photos (photo_key, mime, data) VALUES (?1, ?2, ?3)");
        CandidateRow r;
        Picture p;
        while (true) {
            // Fresh values each round, so nothing from the previous row reaches the callback.
            r = CandidateRow();
            p = Picture();
            if (!next(r, p))
                break;
            // Parameters ?1..?13 take KH through the last field in column order; a duplicate KH
            // makes step() throw, which rolls back the whole replacement.
            for (int i = KH; i < FieldCount; ++i)
                row.bind(i, r.values[i]);
            row.step();
            row.reset();
            // A picture is stored only when it has bytes and the row names a key for it.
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
    // Rows are never deleted, so the highest id is the count, read from the end of the b-tree.
    Statement s(*this, "SELECT MAX(id) FROM candidates");
    // MAX over an empty table still yields one row, holding NULL, which reads as 0.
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
