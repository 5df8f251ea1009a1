#include "server/store/PgSession.h"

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

#include <libpq-fe.h>

#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {
using namespace CandidateSchema;

constexpr int SchemaVersion = 8;
// Serialises schema creation among processes starting together; any constant will do.
constexpr const char* SchemaLockKey = "7310021800";
constexpr const char* DuplicateKey = "23505";
constexpr const char* KhConstraint = "candidates_kh_unique";

// Column names are fixed text from the schema, never input.
const char* const SelectColumns =
    "id, kh, sfz, studentname, school, tel, addr, zhuanye, ceshih, sex, kc, zkcj, ceshihege, photo";

// The lookups of a write and of a read-only transaction.
const std::string RowById = std::string("SELECT ") + SelectColumns + " FROM candidates WHERE id = $1";
const std::string RowByKh = std::string("SELECT ") + SelectColumns + " FROM candidates WHERE kh = $1";

CandidateRow rowFrom(const PGresult* result, int tuple)
{
    CandidateRow row;
    row.id = std::stoll(PQgetvalue(result, tuple, 0));
    for (int i = 0; i < FieldCount; ++i) {
        if (!PQgetisnull(result, tuple, i))
            row.values[i] =
                std::string(PQgetvalue(result, tuple, i), std::size_t(PQgetlength(result, tuple, i)));
    }
    return row;
}

// A text[] literal of the values, each quoted and escaped: {"a","b\"c"} for a and b"c.
std::string textArray(std::span<const std::string> values)
{
    std::string literal = "{";
    for (const std::string& v : values) {
        if (literal.size() > 1)
            literal += ',';
        literal += '"';
        for (char c : v) {
            if (c == '"' || c == '\\')
                literal += '\\';
            literal += c;
        }
        literal += '"';
    }
    return literal + "}";
}

// The rows of a query by KH in the order the exam numbers were asked.
std::vector<std::optional<CandidateRow>> inOrderAsked(const PGresult* result,
                                                      std::span<const std::string> khs)
{
    std::unordered_map<std::string_view, int> tupleOf;
    for (int t = 0; t < PQntuples(result); ++t)
        tupleOf.emplace(std::string_view(PQgetvalue(result, t, KH), std::size_t(PQgetlength(result, t, KH))),
                        t);
    std::vector<std::optional<CandidateRow>> rows;
    rows.reserve(khs.size());
    for (const std::string& kh : khs) {
        const auto it = tupleOf.find(kh);
        rows.push_back(it == tupleOf.end() ? std::nullopt : std::optional(rowFrom(result, it->second)));
    }
    return rows;
}

const std::string RowsByKhs =
    std::string("SELECT ") + SelectColumns + " FROM candidates WHERE kh = ANY($1::text[])";

const char* const AccessColumns = "origin, code_hash, code_issued_at, code_issued_by, session_epoch";

CandidateAccess accessFrom(std::int64_t id, const PGresult* result)
{
    CandidateAccess a;
    a.candidateId = id;
    if (PQntuples(result) == 0)
        return a;
    a.origin = CandidateAccess::originFromName(PQgetvalue(result, 0, 0));
    a.codeHash = PQgetvalue(result, 0, 1);
    a.codeIssuedAt = PQgetvalue(result, 0, 2);
    a.codeIssuedBy = PQgetvalue(result, 0, 3);
    a.sessionEpoch = std::stoll(PQgetvalue(result, 0, 4));
    return a;
}

StoredAccount accountFrom(const PGresult* result, int tuple)
{
    StoredAccount a;
    a.name = PQgetvalue(result, tuple, 0);
    a.role = std::string_view(PQgetvalue(result, tuple, 1)) == "staff" ? StoredAccount::Role::Staff
                                                                       : StoredAccount::Role::Candidate;
    a.passwordHash = PQgetvalue(result, tuple, 2);
    a.createdAt = PQgetvalue(result, tuple, 3);
    a.admin = std::string_view(PQgetvalue(result, tuple, 4)) == "t";
    a.disabled = std::string_view(PQgetvalue(result, tuple, 5)) == "t";
    return a;
}

// One field of COPY's text format.
void appendCopyField(std::string& line, const std::optional<std::string>& value)
{
    if (!value) {
        line += "\\N";
        return;
    }
    for (char c : *value) {
        switch (c) {
        case '\\':
            line += "\\\\";
            break;
        case '\t':
            line += "\\t";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        default:
            line += c;
        }
    }
}
// Writes under one answer key queue on a transaction lock of the key's own (hashed into the key
// space of pg_advisory_xact_lock, apart from SchemaLockKey's by the seed).
constexpr const char* AnswerKeyLock = "SELECT pg_advisory_xact_lock(hashtextextended($1, 24))";

// The change log's entries a position has seen are those visible in its snapshot; a position older
// than this re-reads the table, as entries of a day ago are forgotten.
constexpr int PositionHours = 12;

// A bigint[] parameter in PostgreSQL's text form.
std::string idArray(const std::vector<std::int64_t>& ids)
{
    std::string text = "{";
    for (std::size_t i = 0; i < ids.size(); ++i)
        text += (i ? "," : "") + std::to_string(ids[i]);
    return text + "}";
}

// The tables that hold something of a candidate, rewritten after an erasure.
constexpr const char* PersonalTables =
    "candidates, photos, audit, apply_keys, apply_key_rows, candidate_access";
} // namespace

// Bound parameters for PQexecParams. Text values must end in a NUL for libpq, so views are copied.
class PgSession::Params
{
public:
    Params() = default;
    Params(std::initializer_list<std::optional<std::string>> texts)
    {
        for (const auto& t : texts)
            text(t);
    }

    // Every value is copied in, so a statement's parameters may wait in a batch and be copied or
    // moved with it; libpq's arrays point into them and are made afresh for each use.
    Params& text(const std::optional<std::string>& value)
    {
        m_values.push_back({value, 0});
        return *this;
    }
    Params& text(const std::string& value) { return text(std::optional<std::string>(value)); }
    Params& text(std::string_view value) { return text(std::optional<std::string>(std::string(value))); }
    Params& integer(std::int64_t value) { return text(std::optional<std::string>(std::to_string(value))); }
    // Raw bytes, sent in binary format.
    Params& binary(const std::string& value)
    {
        m_values.push_back({value, 1});
        return *this;
    }

    int count() const { return int(m_values.size()); }
    const char* const* values() const
    {
        m_pointers.clear();
        for (const Value& v : m_values)
            m_pointers.push_back(v.bytes ? v.bytes->c_str() : nullptr);
        return m_pointers.data();
    }
    const int* lengths() const
    {
        m_lengths.clear();
        for (const Value& v : m_values)
            m_lengths.push_back(v.format == 1 ? int(v.bytes->size()) : 0);
        return m_lengths.data();
    }
    const int* formats() const
    {
        m_formats.clear();
        for (const Value& v : m_values)
            m_formats.push_back(v.format);
        return m_formats.data();
    }

private:
    struct Value
    {
        std::optional<std::string> bytes; // nullopt is SQL null
        int format;                       // 0 text, 1 binary
    };

    std::vector<Value> m_values;
    mutable std::vector<const char*> m_pointers;
    mutable std::vector<int> m_lengths;
    mutable std::vector<int> m_formats;
};

struct PgSession::Statement
{
    std::string sql;
    Params params;
};

class PgSession::Result
{
public:
    explicit Result(PGresult* result) : m_result(result, &PQclear) {}

    PGresult* get() const { return m_result.get(); }
    bool ok() const
    {
        const ExecStatusType s = PQresultStatus(get());
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_COPY_IN;
    }
    std::string sqlState() const
    {
        const char* state = m_result ? PQresultErrorField(get(), PG_DIAG_SQLSTATE) : nullptr;
        return state ? state : "";
    }
    std::string constraint() const
    {
        const char* name = m_result ? PQresultErrorField(get(), PG_DIAG_CONSTRAINT_NAME) : nullptr;
        return name ? name : "";
    }
    int rows() const { return PQntuples(get()); }
    std::string_view value(int row, int column) const
    {
        return {PQgetvalue(get(), row, column), std::size_t(PQgetlength(get(), row, column))};
    }
    bool isNull(int row, int column) const { return PQgetisnull(get(), row, column); }

private:
    std::unique_ptr<PGresult, void (*)(PGresult*)> m_result;
};

// Statements whose answers are not needed yet wait in a queue and go out with the next one that
// needs its answer, or with COMMIT: one round trip for all of them. A keyed registration is thus
// three: the transaction's start, its lock and the key's lookup; the insertion; then the audit
// line, the stored answer and COMMIT.
class PgSession::Writer : public CandidateWriter
{
public:
    // Writers queue on the state row (the transaction's start, see begin()) before touching any
    // candidate, so two applies never hold rows the other waits for (two registrations of the same
    // exam number through two processes).
    Writer(PgSession& store, Reach reach, std::string_view answerKey)
        : m_store(store), m_reach(reach), m_answerKey(answerKey)
    {
    }

    // Asked for with the transaction's start, which has the answer by the time the changes are made.
    std::string transaction() override
    {
        if (!m_begun)
            flush();
        return m_transaction;
    }

    std::optional<CandidateRow> find(std::int64_t id) override { return one(RowById, Params().integer(id)); }

    std::optional<CandidateRow> findByKH(std::string_view kh) override
    {
        return one(RowByKh, Params().text(kh));
    }

    std::vector<std::optional<CandidateRow>> findByKHs(std::span<const std::string> khs) override
    {
        const Result r = run(RowsByKhs, Params().text(textArray(khs)));
        return inOrderAsked(r.get(), khs);
    }

    void setResults(std::int64_t id, const std::optional<std::string>& ceshih,
                    const std::optional<std::string>& kc,
                    const std::optional<std::string>& ceshihege) override
    {
        queue("UPDATE candidates SET ceshih = $1, kc = $2, ceshihege = $3 WHERE id = $4",
              Params().text(ceshih).text(kc).text(ceshihege).integer(id));
    }

    void setPhoto(std::int64_t id, std::string_view key, const Picture& picture) override
    {
        const Result old = run("SELECT photo FROM candidates WHERE id = $1", Params().integer(id));
        std::optional<std::string> previous;
        if (old.rows() && !old.isNull(0, 0))
            previous = std::string(old.value(0, 0));
        queue("INSERT INTO photos (photo_key, mime, data, set_by) VALUES ($1, $2, $3, $4) "
              "ON CONFLICT (photo_key) DO UPDATE SET mime = excluded.mime, data = excluded.data, "
              "set_by = excluded.set_by",
              Params()
                  .text(key)
                  .text(picture.mimeType)
                  .binary(picture.bytes)
                  .text(picture.setBy.empty() ? std::nullopt : std::optional<std::string>(picture.setBy)));
        queue("UPDATE candidates SET photo = $1 WHERE id = $2", Params().text(key).integer(id));
        if (previous && *previous != key) {
            queue("DELETE FROM photos WHERE photo_key = $1 AND NOT EXISTS "
                  "(SELECT 1 FROM candidates WHERE photo = $1)",
                  Params().text(*previous));
        }
    }

    void appendAudit(const AuditEntry& entry) override
    {
        // The moment as timestamptz, and the offset it was noted in, so that it reads back as written.
        // Tied to the row that has the line's exam number now, so that an erasure finds the line
        // under any exam number the row had.
        queue("INSERT INTO audit (at, utc_offset, source, action, kh, changes, result, reason, account, "
              "candidate_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, "
              "(SELECT id FROM candidates WHERE kh = $5))",
              Params()
                  .text(entry.when.toOffsetFromUtc(entry.when.offsetFromUtc())
                            .toString(Qt::ISODateWithMs)
                            .toStdString())
                  .integer(entry.when.offsetFromUtc())
                  .text(entry.source)
                  .text(entry.action)
                  .text(entry.kh)
                  .text(entry.changes)
                  .text(entry.result)
                  .text(entry.reason)
                  .text(entry.account));
    }

    InsertStatus setRegistration(std::int64_t id, const CandidateRow& row) override
    {
        // A refused statement aborts a PostgreSQL transaction; the savepoint keeps the rest of it.
        run("SAVEPOINT change", Params());
        Params params;
        for (int i = KH; i <= Zhuanye; ++i)
            params.text(row.values[i]);
        params.text(row.values[Sex]).integer(id);
        Result r(PQexecParams(m_store.m_conn,
                              "UPDATE candidates SET kh = $1, sfz = $2, studentname = $3, school = $4, "
                              "tel = $5, addr = $6, zhuanye = $7, sex = $8 WHERE id = $9",
                              params.count(), nullptr, params.values(), params.lengths(), params.formats(),
                              0));
        if (!r.ok()) {
            if (r.sqlState() == DuplicateKey && r.constraint() == KhConstraint) {
                m_store.run("ROLLBACK TO SAVEPOINT change");
                return InsertStatus::DuplicateKH;
            }
            m_store.fail("update", &r);
        }
        queue("RELEASE SAVEPOINT change");
        return InsertStatus::Inserted;
    }

    bool remove(std::int64_t id) override
    {
        // Its web sign-in goes with it (ON DELETE CASCADE), and the stored answers that name it.
        const Result r = run("DELETE FROM candidates WHERE id = $1 RETURNING photo", Params().integer(id));
        if (r.rows() == 0)
            return false;
        forgetAnswersOf({id});
        if (!r.isNull(0, 0)) {
            queue("DELETE FROM photos WHERE photo_key = $1 AND NOT EXISTS "
                  "(SELECT 1 FROM candidates WHERE photo = $1)",
                  Params().text(r.value(0, 0)));
        }
        return true;
    }

    Erased erase(const std::vector<std::int64_t>& ids) override
    {
        Erased erased;
        const std::string all = idArray(ids);
        const Result found =
            run("SELECT id, kh, photo FROM candidates WHERE id = ANY ($1::bigint[])", Params().text(all));
        if (found.rows() == 0)
            return erased;
        std::vector<std::int64_t> rows;
        std::vector<std::string> pictures;
        for (int i = 0; i < found.rows(); ++i) {
            rows.push_back(std::stoll(std::string(found.value(i, 0))));
            if (!found.isNull(i, 2))
                pictures.emplace_back(found.value(i, 2));
        }
        const std::string present = idArray(rows);
        const Result lines =
            run("SELECT id, changes FROM audit WHERE candidate_id = ANY ($1::bigint[]) OR kh IN "
                "(SELECT kh FROM candidates WHERE id = ANY ($1::bigint[]))",
                Params().text(present));
        for (int i = 0; i < lines.rows(); ++i)
            queue("UPDATE audit SET kh = NULL, candidate_id = NULL, changes = $1 WHERE id = $2",
                  Params().text(AuditChanges::erased(lines.value(i, 1))).text(lines.value(i, 0)));
        erased.auditLines = lines.rows();
        const Result access =
            run("SELECT count(*) FROM candidate_access WHERE candidate_id = ANY ($1::bigint[])",
                Params().text(present));
        erased.webSignIns = std::stoi(std::string(access.value(0, 0)));
        erased.answers = forgetAnswersOf(rows);
        queue("DELETE FROM candidates WHERE id = ANY ($1::bigint[])", Params().text(present));
        erased.candidates = int(rows.size());
        if (!pictures.empty()) {
            std::string keys = "{";
            for (std::size_t i = 0; i < pictures.size(); ++i) {
                // Array elements quoted, with their quotes and backslashes escaped.
                std::string quoted;
                for (char c : pictures[i])
                    quoted += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
                keys += (i ? ",\"" : "\"") + quoted + "\"";
            }
            keys += "}";
            const Result photos =
                run("WITH gone AS (DELETE FROM photos WHERE photo_key = ANY ($1::text[]) AND "
                    "photo_key NOT IN (SELECT photo FROM candidates WHERE photo IS NOT NULL) "
                    "RETURNING 1) SELECT count(*) FROM gone",
                    Params().text(keys));
            erased.photos = std::stoi(std::string(photos.value(0, 0)));
        }
        return erased;
    }

    // The stored answers that name these rows keep nothing of them (AnswerSkeleton::forget);
    // returns how many.
    int forgetAnswersOf(const std::vector<std::int64_t>& ids)
    {
        const std::string all = idArray(ids);
        const Result tied =
            run("SELECT k.key, k.answer, r.candidate_id FROM apply_keys k JOIN apply_key_rows r "
                "ON r.key = k.key WHERE r.candidate_id = ANY ($1::bigint[]) ORDER BY k.key",
                Params().text(all));
        std::map<std::string, std::string> answers;
        for (int i = 0; i < tied.rows(); ++i) {
            const std::string key(tied.value(i, 0));
            const auto at = answers.try_emplace(key, tied.value(i, 1)).first;
            at->second = AnswerSkeleton::forget(at->second, std::stoll(std::string(tied.value(i, 2))));
        }
        for (const auto& [key, answer] : answers)
            queue("UPDATE apply_keys SET answer = $1, digest = $2 WHERE key = $3",
                  Params().text(answer).text(std::string_view(AnswerSkeleton::ForgottenRequest)).text(key));
        queue("DELETE FROM apply_key_rows WHERE candidate_id = ANY ($1::bigint[])", Params().text(all));
        return int(answers.size());
    }

    void addErasedCount(const ErasedCount& c) override
    {
        queue(
            "INSERT INTO erased_counts (zhuanye, kc, ceshihege, count) VALUES ($1, $2, $3, $4) "
            "ON CONFLICT (zhuanye, kc, ceshihege) DO UPDATE SET count = erased_counts.count + excluded.count",
            Params().text(c.zhuanye).text(c.kc).text(c.ceshihege).integer(c.count));
    }

    std::vector<StoredAccount> accounts() override
    {
        const Result r =
            run("SELECT name, role, password_hash, created_at, admin, disabled FROM accounts ORDER BY name",
                Params());
        std::vector<StoredAccount> list;
        for (int i = 0; i < r.rows(); ++i)
            list.push_back(accountFrom(r.get(), i));
        return list;
    }

    void putAccount(const StoredAccount& account) override
    {
        queue("INSERT INTO accounts (name, role, password_hash, created_at, admin, disabled) "
              "VALUES ($1, $2, $3, $4, $5, $6) "
              "ON CONFLICT (name) DO UPDATE SET role = excluded.role, "
              "password_hash = excluded.password_hash, created_at = excluded.created_at, "
              "admin = excluded.admin, disabled = excluded.disabled",
              Params()
                  .text(account.name)
                  .text(std::string_view(StoredAccount::roleName(account.role)))
                  .text(account.passwordHash)
                  .text(account.createdAt)
                  .text(std::string_view(account.admin ? "true" : "false"))
                  .text(std::string_view(account.disabled ? "true" : "false")));
    }

    bool removeAccount(std::string_view name) override
    {
        const Result r = run("DELETE FROM accounts WHERE name = $1 RETURNING name", Params().text(name));
        return r.rows() > 0;
    }

    std::optional<std::string> setting(std::string_view name) override
    {
        const Result r = run("SELECT value FROM shared_settings WHERE name = $1", Params().text(name));
        if (r.rows() == 0)
            return std::nullopt;
        return std::string(r.value(0, 0));
    }

    void setSetting(std::string_view name, const std::optional<std::string>& value) override
    {
        if (!value) {
            queue("DELETE FROM shared_settings WHERE name = $1", Params().text(name));
            return;
        }
        queue("INSERT INTO shared_settings (name, value) VALUES ($1, $2) "
              "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
              Params().text(name).text(*value));
    }

    InsertStatus insert(CandidateRow& row) override
    {
        // A taken exam number inserts nothing instead of failing, so no savepoint is needed to keep
        // the rest of the apply; a concurrent insertion of the same number is waited for as before.
        Params params;
        for (int i = KH; i <= Zhuanye; ++i)
            params.text(row.values[i]);
        params.text(row.values[Sex]);
        const Result r = run(std::string("INSERT INTO candidates (kh, sfz, studentname, school, tel, addr, "
                                         "zhuanye, sex) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
                                         "ON CONFLICT ON CONSTRAINT ") +
                                 KhConstraint + " DO NOTHING RETURNING " + SelectColumns,
                             std::move(params));
        if (r.rows() == 0)
            return InsertStatus::DuplicateKH;
        row = rowFrom(r.get(), 0);
        return InsertStatus::Inserted;
    }

    void setScore(std::int64_t id, const std::optional<std::string>& zkcj) override
    {
        queue("UPDATE candidates SET zkcj = $1 WHERE id = $2", Params().text(zkcj).integer(id));
    }

    CandidateAccess access(std::int64_t id) override
    {
        const Result r = run(std::string("SELECT ") + AccessColumns +
                                 " FROM candidate_access WHERE candidate_id = $1",
                             Params().integer(id));
        return accessFrom(id, r.get());
    }

    void setAccess(const CandidateAccess& a) override
    {
        const auto orNull = [](const std::string& s) {
            return s.empty() ? std::optional<std::string>() : std::optional<std::string>(s);
        };
        queue("INSERT INTO candidate_access (candidate_id, origin, code_hash, code_issued_at, code_issued_by, "
              "session_epoch) VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (candidate_id) DO UPDATE SET "
              "origin = excluded.origin, code_hash = excluded.code_hash, "
              "code_issued_at = excluded.code_issued_at, code_issued_by = excluded.code_issued_by, "
              "session_epoch = excluded.session_epoch",
              Params()
                  .integer(a.candidateId)
                  .text(std::string_view(CandidateAccess::originName(a.origin)))
                  .text(orNull(a.codeHash))
                  .text(orNull(a.codeIssuedAt))
                  .text(orNull(a.codeIssuedBy))
                  .integer(a.sessionEpoch));
    }

    ThrottleRecord throttleRecord(std::string_view key) override
    {
        const Result r = run("SELECT failures, window_start_ms, blocked_until_ms FROM throttle WHERE key = $1",
                             Params().text(key));
        ThrottleRecord t;
        if (r.rows()) {
            t.failures = std::stoi(std::string(r.value(0, 0)));
            t.windowStartMs = std::stoll(std::string(r.value(0, 1)));
            t.blockedUntilMs = std::stoll(std::string(r.value(0, 2)));
        }
        return t;
    }

    void setThrottleRecord(std::string_view key, const ThrottleRecord& t) override
    {
        if (t.isEmpty()) {
            queue("DELETE FROM throttle WHERE key = $1", Params().text(key));
            return;
        }
        queue("INSERT INTO throttle (key, failures, window_start_ms, blocked_until_ms) VALUES ($1, $2, $3, $4) "
              "ON CONFLICT (key) DO UPDATE SET failures = excluded.failures, "
              "window_start_ms = excluded.window_start_ms, blocked_until_ms = excluded.blocked_until_ms",
              Params().text(key).integer(t.failures).integer(t.windowStartMs).integer(t.blockedUntilMs));
    }

    void dropThrottleRecordsBefore(std::int64_t ms) override
    {
        queue("DELETE FROM throttle WHERE window_start_ms < $1 AND blocked_until_ms < $1", Params().integer(ms));
    }

    std::optional<StoredAnswer> storedAnswer(std::string_view key) override
    {
        const Result r = run("SELECT digest, answer FROM apply_keys WHERE key = $1", Params().text(key));
        if (r.rows() == 0)
            return std::nullopt;
        return StoredAnswer{std::string(r.value(0, 0)), std::string(r.value(0, 1))};
    }

    void storeAnswer(std::string_view key, std::string_view requestDigest, std::string_view answer) override
    {
        const std::optional<AnswerSkeleton::Reduced> reduced = AnswerSkeleton::reduce(answer);
        if (!reduced)
            throw DatabaseError(QStringLiteral("应答的格式无法保存（%1）").arg(m_store.m_description));
        // With the COMMIT: the answer is there exactly when the apply's changes are.
        queue("INSERT INTO apply_keys (key, digest, answer, stored_ms) VALUES ($1, $2, $3, $4)",
              Params()
                  .text(key)
                  .text(requestDigest)
                  .text(reduced->answer)
                  .integer(Clock::currentMSecsSinceEpoch()));
        tieAnswer(key, reduced->candidates);
    }

    void tieAnswer(std::string_view key, const std::vector<std::int64_t>& candidates)
    {
        if (!candidates.empty())
            queue("INSERT INTO apply_key_rows (candidate_id, key) SELECT DISTINCT unnest($1::bigint[]), $2 "
                  "ON CONFLICT DO NOTHING",
                  Params().text(idArray(candidates)).text(key));
    }

    void dropAnswersBefore(std::int64_t ms) override
    {
        // Their ties go with them (ON DELETE CASCADE). Writers side by side each take what the
        // others have not locked: none waits for another's deletion (the rest goes with a later write).
        queue("DELETE FROM apply_keys WHERE key IN (SELECT key FROM apply_keys WHERE stored_ms < $1 "
              "FOR UPDATE SKIP LOCKED)",
              Params().integer(ms));
    }

    // Sends what waits, then COMMIT with the last of it. Returns the backend of the transaction
    // and the commit batch's failure, if any; a failure before that batch is raised.
    struct Commit
    {
        int backend = 0;
        bool ok = true;
        std::optional<Result> failure;
    };
    Commit commit()
    {
        // A batch with COMMIT in it is never sent twice, since its transaction may have been
        // committed; so a transaction that has not started yet starts on its own first.
        if (!m_begun) {
            std::deque<Statement> rest;
            std::swap(rest, m_queue);
            flush();
            std::swap(rest, m_queue);
        }
        queue("COMMIT");
        Commit outcome;
        outcome.backend = PQbackendPID(m_store.m_conn);
        std::vector<Result> results = m_store.sendBatch(m_queue);
        m_queue.clear();
        for (Result& r : results) {
            if (!r.ok()) {
                outcome.ok = false;
                outcome.failure.emplace(std::move(r));
                break;
            }
        }
        return outcome;
    }

private:
    void queue(std::string sql, Params params = Params())
    {
        m_queue.emplace_back(Statement{std::move(sql), std::move(params)});
    }

    // Sends the queue and returns the last statement's result; the transaction's start goes first.
    // The first batch of a transaction may meet a connection the database has dropped since:
    // nothing of the transaction has been done then, so it is sent again once on a fresh connection.
    Result flush()
    {
        const bool starting = !m_begun;
        if (starting)
            begin();
        std::vector<Result> results = m_store.runBatch(m_queue, !m_begun);
        if (starting)
            m_transaction = std::string(results[m_transactionIndex].value(0, 0));
        m_begun = true;
        m_queue.clear();
        return std::move(results.back());
    }

    void begin()
    {
        // Front to back: BEGIN, the state row's lock for a write of many rows, the answer key's lock,
        // the transaction's id.
        m_queue.emplace_front(Statement{"SELECT pg_current_xact_id()::text", Params()});
        m_transactionIndex = 1 + (m_reach == Reach::Table ? 1 : 0) + (m_answerKey.empty() ? 0 : 1);
        if (!m_answerKey.empty())
            m_queue.emplace_front(Statement{AnswerKeyLock, Params().text(m_answerKey)});
        if (m_reach == Reach::Table)
            m_queue.emplace_front(Statement{"SELECT 1 FROM talentreg_state FOR UPDATE", Params()});
        m_queue.emplace_front(Statement{"BEGIN", Params()});
    }

    Result run(std::string sql, Params params)
    {
        queue(std::move(sql), std::move(params));
        return flush();
    }

    std::optional<CandidateRow> one(std::string sql, Params params)
    {
        const Result r = run(std::move(sql), std::move(params));
        if (r.rows() == 0)
            return std::nullopt;
        return rowFrom(r.get(), 0);
    }

    PgSession& m_store;
    const Reach m_reach;
    const std::string_view m_answerKey;
    std::deque<Statement> m_queue;
    bool m_begun = false;
    std::string m_transaction;
    std::size_t m_transactionIndex = 0;
};

// The lookups of a read-only transaction, on a connection of its own (see read()).
class PgSession::Reader : public CandidateReader
{
public:
    Reader(const PgSession& store, pg_conn* conn) : m_store(store), m_conn(conn) {}

    Result run(const std::string& sql, const Params& params = Params())
    {
        Result r(PQexecParams(m_conn, sql.c_str(), params.count(), nullptr, params.values(), params.lengths(),
                              params.formats(), 0));
        if (!r.ok())
            m_store.fail(m_conn, "query", &r);
        return r;
    }

    std::optional<CandidateRow> find(std::int64_t id) override
    {
        return one(RowById, Params().integer(id));
    }

    std::optional<CandidateRow> findByKH(std::string_view kh) override
    {
        return one(RowByKh, Params().text(kh));
    }

    std::vector<std::optional<CandidateRow>> findByKHs(std::span<const std::string> khs) override
    {
        const Result r = run(RowsByKhs, Params().text(textArray(khs)));
        return inOrderAsked(r.get(), khs);
    }

private:
    std::optional<CandidateRow> one(const std::string& sql, const Params& params)
    {
        const Result r = run(sql, params);
        if (r.rows() == 0)
            return std::nullopt;
        return rowFrom(r.get(), 0);
    }

    const PgSession& m_store;
    pg_conn* m_conn;
};

PgSession::PgSession(const QString& connectionString, bool createSchema)
    : m_connectionString(connectionString.toStdString()), m_description(describe(connectionString))
{
    connect();
    if (createSchema)
        this->createSchema();
}

PgSession::~PgSession()
{
    PQfinish(m_conn);
}

QString PgSession::describe(const QString& connectionString)
{
    // libpq's parse errors may quote the string, password included: never show them.
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connectionString.toUtf8().constData(), &error);
    PQfreemem(error);
    if (!options)
        return QStringLiteral("PostgreSQL（连接字符串无法解析）");
    QStringList parts;
    for (const PQconninfoOption* o = options; o->keyword; ++o) {
        const std::string_view keyword = o->keyword;
        if (o->val && *o->val &&
            (keyword == "host" || keyword == "hostaddr" || keyword == "port" || keyword == "dbname" ||
             keyword == "user"))
            parts << QStringLiteral("%1=%2").arg(QString::fromUtf8(o->keyword), QString::fromUtf8(o->val));
    }
    PQconninfoFree(options);
    return QStringLiteral("PostgreSQL %1").arg(parts.join(QLatin1Char(' '))).trimmed();
}

void PgSession::connect()
{
    PQfinish(m_conn);
    m_conn = nullptr;
    m_conn = openConnection();
}

pg_conn* PgSession::openConnection() const
{
    // A parse error of libpq quotes the text after the fault, which may be the password.
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(m_connectionString.c_str(), &error);
    PQfreemem(error);
    if (!parsed)
        throw DatabaseError(
            QStringLiteral("database/postgresql 的连接字符串无法解析（为免泄露密码，不显示其内容）"));
    PQconninfoFree(parsed);

    // Defaults before the expanded string, which may override them; the encoding after it, which wins:
    // the server's text is UTF-8 whatever the environment says.
    const char* const keywords[] = {"application_name", "connect_timeout", "dbname", "client_encoding",
                                    nullptr};
    const char* const values[] = {"talentreg-server", "10", m_connectionString.c_str(), "UTF8", nullptr};
    pg_conn* conn = PQconnectdbParams(keywords, values, 1);
    if (!conn)
        throw DatabaseError(QStringLiteral("无法连接 %1：内存不足").arg(m_description));
    if (PQstatus(conn) != CONNECTION_OK) {
        const QString message = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        PQfinish(conn);
        throw DatabaseError(QStringLiteral("无法连接 %1：%2").arg(m_description, message));
    }
    const char* encoding = PQparameterStatus(conn, "server_encoding");
    if (!encoding || std::string_view(encoding) != "UTF8") {
        const QString name = QString::fromUtf8(encoding ? encoding : "?");
        PQfinish(conn);
        throw DatabaseError(
            QStringLiteral("%1 的编码是 %2，需要 UTF8（createdb -E UTF8）").arg(m_description, name));
    }
    return conn;
}

bool PgSession::recover()
{
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
        return false;
    connect();
    return true;
}

void PgSession::fail(const char* what, const Result* result) const
{
    fail(m_conn, what, result);
}

void PgSession::fail(pg_conn* conn, const char* what, const Result* result) const
{
    // The primary message only: a detail line may quote the values of a row.
    const char* primary = result ? PQresultErrorField(result->get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const QString message =
        primary ? QString::fromUtf8(primary) : QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    throw DatabaseError(
        QStringLiteral("数据库错误（%1，%2）：%3").arg(m_description, QString::fromLatin1(what), message));
}

PgSession::Result PgSession::run(const char* sql, const Params& params, bool binaryResult)
{
    Result r(PQexecParams(m_conn, sql, params.count(), nullptr, params.values(), params.lengths(),
                          params.formats(), binaryResult ? 1 : 0));
    if (!r.ok())
        fail("query", &r);
    return r;
}

PgSession::Result PgSession::run(const char* sql)
{
    return run(sql, Params());
}

std::vector<PgSession::Result> PgSession::runBatch(const std::deque<Statement>& batch,
                                                   bool retryOnLostConnection)
{
    recover();
    std::vector<Result> results = sendBatch(batch);
    if (retryOnLostConnection && PQstatus(m_conn) != CONNECTION_OK) {
        // Nothing of a transaction whose first batch failed can have been committed.
        recover();
        results = sendBatch(batch);
    }
    for (const Result& r : results) {
        if (!r.ok())
            fail("query", &r);
    }
    return results;
}

std::vector<PgSession::Result> PgSession::sendBatch(const std::deque<Statement>& batch)
{
    std::vector<Result> results;
    if (PQenterPipelineMode(m_conn) != 1)
        fail("pipeline");
    bool sent = true;
    for (const Statement& s : batch) {
        if (PQsendQueryParams(m_conn, s.sql.c_str(), s.params.count(), nullptr, s.params.values(),
                              s.params.lengths(), s.params.formats(), 0) != 1) {
            sent = false;
            break;
        }
    }
    if (!sent || PQpipelineSync(m_conn) != 1) {
        // The connection is gone: its results will never come.
        results.emplace_back(nullptr);
        return results;
    }
    // Each statement's results end with a null; after a failure the rest come back aborted, and
    // the sync point closes the batch.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        PGresult* r = PQgetResult(m_conn);
        if (!r) {
            results.emplace_back(nullptr);
            return results;
        }
        results.emplace_back(r);
        while (PGresult* more = PQgetResult(m_conn))
            PQclear(more);
    }
    Result sync(PQgetResult(m_conn));
    if (PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(m_conn) != 1)
        results.emplace_back(nullptr);
    return results;
}

template <typename Read> auto PgSession::read(Read&& read) -> decltype(read())
{
    recover();
    try {
        return read();
    } catch (const DatabaseError&) {
        // A database restart drops every connection; the first use afterwards finds out.
        if (!recover())
            throw;
    }
    return read();
}

void PgSession::begin()
{
    recover();
    Result r(PQexec(m_conn, "BEGIN"));
    if (!r.ok()) {
        if (!recover())
            fail("begin", &r);
        run("BEGIN");
    }
    // Writers queue on the state row before touching any candidate, so two applies never hold rows
    // the other waits for (two registrations of the same exam number through two processes).
    run("SELECT 1 FROM talentreg_state FOR UPDATE");
}

void PgSession::rollback()
{
    if (PQstatus(m_conn) == CONNECTION_OK && PQpipelineStatus(m_conn) != PQ_PIPELINE_OFF) {
        // A batch broke off with results unread: a new connection is the sure way back, and ending
        // this one rolls its transaction back.
        PQfinish(m_conn);
        m_conn = nullptr;
        return;
    }
    // A write whose first statements never went out has no transaction to end.
    if (PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) != PQTRANS_IDLE)
        PQclear(PQexec(m_conn, "ROLLBACK"));
}

void PgSession::createSchema()
{
    std::lock_guard lock(m_mutex);
    bool upgraded = false;
    run("BEGIN");
    try {
        run("SELECT pg_advisory_xact_lock($1)", Params{std::string(SchemaLockKey)});
        const Result exists = run("SELECT to_regclass('talentreg_state') IS NOT NULL");
        int current = 0;
        if (exists.value(0, 0) == "t") {
            const Result version = run("SELECT schema_version FROM talentreg_state");
            const std::string text = version.rows() ? std::string(version.value(0, 0)) : std::string("?");
            current = text == "1"   ? 1
                      : text == "2" ? 2
                      : text == "3" ? 3
                      : text == "4" ? 4
                      : text == "5" ? 5
                      : text == "6" ? 6
                      : text == "7" ? 7
                      : text == "8" ? 8
                                    : -1;
            if (current < 0)
                throw DatabaseError(QStringLiteral("%1 中的表格式版本 %2 不受支持")
                                        .arg(m_description, QString::fromStdString(text)));
        }
        if (current == 0)
            createVersion1();
        if (current < 2)
            upgradeToVersion2();
        if (current < 3)
            upgradeToVersion3();
        if (current < 4)
            upgradeToVersion4();
        if (current < 5)
            upgradeToVersion5();
        if (current < 6)
            upgradeToVersion6();
        if (current < 7)
            upgradeToVersion7();
        if (current < 8)
            upgradeToVersion8();
        run("COMMIT");
        // Only the rows' upgrade to version 5 leaves earlier contents behind.
        upgraded = current > 0 && current < 5;
    } catch (...) {
        rollback();
        throw;
    }
    // The upgraded rows' earlier versions stay in the tables' files until they are rewritten. Another
    // server's open transaction would hold this up: it is tried, and left to the next erasure run
    // when it fails.
    if (upgraded) {
        try {
            reclaimSpaceLocked(true);
        } catch (const DatabaseError&) {
        }
    }
}

void PgSession::createVersion1()
{
    // No IF NOT EXISTS: a table of the same name that is not ours must not be taken over.
    run("CREATE TABLE candidates ("
        " id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
        " kh text NOT NULL CONSTRAINT candidates_kh_unique UNIQUE,"
        " sfz text, studentname text, school text, tel text, addr text, zhuanye text,"
        " ceshih text, sex text, kc text, zkcj text, ceshihege text,"
        " photo text)");
    // Pictures apart from the rows, so that reading the table never touches their bytes.
    run("CREATE TABLE photos ("
        " photo_key text PRIMARY KEY,"
        " mime text NOT NULL,"
        " data bytea NOT NULL)");
    // One row: the schema's version and the count of committed changes of candidates. The epoch
    // tells a re-created schema from the old one, whose count started at zero as well.
    run("CREATE TABLE talentreg_state ("
        " singleton boolean PRIMARY KEY DEFAULT true CHECK (singleton),"
        " schema_version integer NOT NULL,"
        " epoch bigint NOT NULL,"
        " version bigint NOT NULL,"
        " changed_by xid8)");
    run("CREATE TABLE audit ("
        " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
        " at timestamptz NOT NULL,"
        " utc_offset integer NOT NULL,"
        " source text NOT NULL,"
        " action text NOT NULL,"
        " kh text,"
        " changes text NOT NULL,"
        " result text NOT NULL,"
        " reason text NOT NULL)");
    run("INSERT INTO talentreg_state (schema_version, epoch, version) "
        "VALUES (1, (random() * 9.2e18)::bigint, 0)");
    // Counted once per transaction, and by any writer, psql included.
    run("CREATE FUNCTION talentreg_count_change() RETURNS trigger LANGUAGE plpgsql "
        "SET search_path FROM CURRENT AS $$ BEGIN "
        " UPDATE talentreg_state SET version = version + 1, changed_by = pg_current_xact_id()"
        "  WHERE changed_by IS DISTINCT FROM pg_current_xact_id();"
        " RETURN NULL; "
        "END $$");
    run("CREATE TRIGGER candidates_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON candidates "
        "FOR EACH STATEMENT EXECUTE FUNCTION talentreg_count_change()");
}

void PgSession::upgradeToVersion2()
{
    // Who made each write (null in the lines written before), the accounts, and the settings the
    // servers share; a change of those is counted like one of the table, so every server notices it.
    run("ALTER TABLE audit ADD COLUMN account text");
    run("CREATE TABLE accounts ("
        " name text PRIMARY KEY,"
        " role text NOT NULL CHECK (role IN ('candidate', 'staff')),"
        " password_hash text NOT NULL,"
        " created_at text NOT NULL)");
    run("CREATE TABLE shared_settings ("
        " name text PRIMARY KEY,"
        " value text NOT NULL)");
    run("CREATE TRIGGER shared_settings_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE "
        "ON shared_settings FOR EACH STATEMENT EXECUTE FUNCTION talentreg_count_change()");
    run("UPDATE talentreg_state SET schema_version = 2");
}

// A position: the schema's epoch, when it was taken (seconds since the epoch, the database's clock)
// and the snapshot of the read, "epoch/seconds/xmin:xmax:xip,...".
std::string PgSession::scan(const RowVisitor& visit)
{
    std::lock_guard lock(m_mutex);
    // The rows and the position in one snapshot.
    std::deque<Statement> batch;
    batch.push_back({"BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY", Params()});
    batch.push_back({"SELECT epoch::text || '/' || extract(epoch FROM statement_timestamp())::bigint::text"
                     " || '/' || pg_current_snapshot()::text FROM talentreg_state",
                     Params()});
    batch.push_back({std::string("SELECT ") + SelectColumns + " FROM candidates ORDER BY id", Params()});
    batch.push_back({"COMMIT", Params()});
    std::vector<Result> results;
    try {
        results = runBatch(batch, true);
    } catch (...) {
        rollback();
        throw;
    }
    const Result& r = results[2];
    std::array<std::optional<std::string_view>, FieldCount> cells;
    const int rows = r.rows();
    for (int row = 0; row < rows; ++row) {
        for (int i = 0; i < FieldCount; ++i)
            cells[i] = r.isNull(row, i) ? std::nullopt : std::optional(r.value(row, i));
        visit(Cells(cells));
    }
    return std::string(results[1].value(0, 0));
}

CandidateStore::Changes PgSession::changesSince(const std::string& since, const std::set<std::string>& own)
{
    std::lock_guard lock(m_mutex);
    Changes changes;
    const auto first = since.find('/');
    const auto second = first == std::string::npos ? first : since.find('/', first + 1);
    if (second == std::string::npos)
        return changes;
    const std::string epoch = since.substr(0, first);
    const std::string seconds = since.substr(first + 1, second - first - 1);
    const std::string snapshot = since.substr(second + 1);
    if (epoch.empty() || seconds.empty() || snapshot.empty())
        return changes;
    // The entries committed after the old snapshot and visible in this one: those of transactions
    // from the old snapshot's xmin on that it did not see. A null id stands for the whole table.
    std::deque<Statement> batch;
    batch.push_back({"BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY", Params()});
    batch.push_back(
        {"SELECT epoch::text || '/' || extract(epoch FROM statement_timestamp())::bigint::text"
         " || '/' || pg_current_snapshot()::text, epoch::text = $1, "
         "extract(epoch FROM statement_timestamp()) - $2::bigint < $3 * 3600 FROM talentreg_state",
         Params().text(epoch).text(seconds).integer(PositionHours)});
    batch.push_back({"SELECT candidate_id, xid::text FROM candidate_changes WHERE xid >= "
                     "pg_snapshot_xmin($1::pg_snapshot) AND NOT pg_visible_in_snapshot(xid, $1::pg_snapshot)",
                     Params().text(snapshot)});
    std::vector<Result> results;
    try {
        results = runBatch(batch, true);
        if (results[1].value(0, 1) != "t" || results[1].value(0, 2) != "t") {
            run("COMMIT");
            return changes;
        }
        changes.position = std::string(results[1].value(0, 0));
        const Result& log = results[2];
        // Per row: the own transaction that changed it, or nothing when another one did too.
        std::map<std::int64_t, std::optional<std::string>> changed;
        for (int i = 0; i < log.rows(); ++i) {
            if (log.isNull(i, 0)) {
                run("COMMIT");
                changes.position.clear();
                return changes;
            }
            const std::int64_t id = std::stoll(std::string(log.value(i, 0)));
            std::string xid(log.value(i, 1));
            const bool mine = own.count(xid) > 0;
            if (mine)
                changes.ownCommitted.insert(xid);
            const auto [at, added] = changed.try_emplace(id, mine ? std::optional(xid) : std::nullopt);
            if (!added && at->second != xid)
                at->second.reset();
        }
        std::vector<std::int64_t> toRead;
        for (const auto& [id, xid] : changed) {
            if (xid)
                changes.own.emplace_back(id, *xid);
            else
                toRead.push_back(id);
        }
        if (!toRead.empty()) {
            const Result rows = run((std::string("SELECT ") + SelectColumns +
                                     " FROM candidates WHERE id = ANY ($1::bigint[]) ORDER BY id")
                                        .c_str(),
                                    Params().text(idArray(toRead)));
            std::set<std::int64_t> present;
            for (int i = 0; i < rows.rows(); ++i) {
                changes.rows.push_back(rowFrom(rows.get(), i));
                present.insert(changes.rows.back().id);
            }
            for (const std::int64_t id : toRead) {
                if (!present.count(id))
                    changes.removed.push_back(id);
            }
        }
        run("COMMIT");
    } catch (...) {
        rollback();
        throw;
    }
    changes.complete = true;
    pruneChanges();
    return changes;
}

void PgSession::pruneChanges()
{
    // Once an hour per connection is plenty: the entries are a day old.
    const std::int64_t now = Clock::currentMSecsSinceEpoch();
    if (now - m_prunedAtMs < 3600 * 1000 && now >= m_prunedAtMs)
        return;
    m_prunedAtMs = now;
    Result r(PQexec(m_conn, "DELETE FROM candidate_changes WHERE at < now() - interval '1 day'"));
    (void)r; // a failure leaves them for the next time
}

std::optional<Picture> PgSession::photo(std::string_view key)
{
    std::lock_guard lock(m_mutex);
    const Result r = read([&] {
        return run("SELECT mime, data, set_by FROM photos WHERE photo_key = $1", Params().text(key), true);
    });
    if (r.rows() == 0)
        return std::nullopt;
    return Picture{std::string(r.value(0, 0)), std::string(r.value(0, 1)),
                   r.isNull(0, 2) ? std::string() : std::string(r.value(0, 2))};
}

std::size_t PgSession::approximateRowCount()
{
    std::lock_guard lock(m_mutex);
    // Only to size a buffer: the highest id, read from the end of the primary key's index.
    const Result r = read([this] { return run("SELECT coalesce(max(id), 0) FROM candidates"); });
    return std::size_t(std::max<long long>(0, std::stoll(std::string(r.value(0, 0)))));
}

bool PgSession::isEmpty()
{
    std::lock_guard lock(m_mutex);
    const Result r = read([this] { return run("SELECT EXISTS (SELECT 1 FROM candidates)"); });
    return r.value(0, 0) == "f";
}

void PgSession::scanAudit(const std::function<void(const AuditEntry&)>& visit)
{
    std::lock_guard lock(m_mutex);
    // Seconds since the epoch as text, whatever the session's date style.
    const Result r = read([this] {
        return run("SELECT (extract(epoch FROM at) * 1000)::bigint, utc_offset, source, action, kh, changes, "
                   "result, reason, coalesce(account, '') FROM audit ORDER BY id");
    });
    for (int row = 0; row < r.rows(); ++row) {
        AuditEntry e;
        const auto ms = std::stoll(std::string(r.value(row, 0)));
        const int offset = std::stoi(std::string(r.value(row, 1)));
        e.when = QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset);
        e.source = r.value(row, 2);
        e.action = r.value(row, 3);
        if (!r.isNull(row, 4))
            e.kh = std::string(r.value(row, 4));
        e.changes = r.value(row, 5);
        e.result = r.value(row, 6);
        e.reason = r.value(row, 7);
        e.account = r.value(row, 8);
        visit(e);
    }
}

std::optional<StoredAccount> PgSession::account(std::string_view name)
{
    std::lock_guard lock(m_mutex);
    const Result r = read([&] {
        return run(
            "SELECT name, role, password_hash, created_at, admin, disabled FROM accounts WHERE name = $1",
            Params().text(name));
    });
    if (r.rows() == 0)
        return std::nullopt;
    return accountFrom(r.get(), 0);
}

std::optional<CandidateRow> PgSession::candidate(std::int64_t id)
{
    std::lock_guard lock(m_mutex);
    const Result r = read([&] {
        return run((std::string("SELECT ") + SelectColumns + " FROM candidates WHERE id = $1").c_str(),
                   Params().integer(id));
    });
    if (r.rows() == 0)
        return std::nullopt;
    return rowFrom(r.get(), 0);
}

std::optional<CandidateRow> PgSession::candidateByKH(std::string_view kh)
{
    std::lock_guard lock(m_mutex);
    const Result r = read([&] {
        return run((std::string("SELECT ") + SelectColumns + " FROM candidates WHERE kh = $1").c_str(),
                   Params().text(kh));
    });
    if (r.rows() == 0)
        return std::nullopt;
    return rowFrom(r.get(), 0);
}

CandidateAccess PgSession::access(std::int64_t id)
{
    std::lock_guard lock(m_mutex);
    const Result r = read([&] {
        return run((std::string("SELECT ") + AccessColumns + " FROM candidate_access WHERE candidate_id = $1")
                       .c_str(),
                   Params().integer(id));
    });
    return accessFrom(id, r.get());
}

std::map<std::int64_t, std::string> PgSession::origins()
{
    std::lock_guard lock(m_mutex);
    const Result r = read([this] {
        return run("SELECT candidate_id, origin FROM candidate_access WHERE origin <> 'computer'");
    });
    std::map<std::int64_t, std::string> out;
    for (int i = 0; i < r.rows(); ++i)
        out.emplace(std::stoll(std::string(r.value(i, 0))), std::string(r.value(i, 1)));
    return out;
}

std::map<std::string, std::string> PgSession::settings()
{
    std::lock_guard lock(m_mutex);
    const Result r = read([this] { return run("SELECT name, value FROM shared_settings"); });
    std::map<std::string, std::string> values;
    for (int i = 0; i < r.rows(); ++i)
        values.emplace(r.value(i, 0), r.value(i, 1));
    return values;
}

void PgSession::upgradeToVersion3()
{
    // The answers of applies by their clients' idempotency keys.
    run("CREATE TABLE apply_keys ("
        " key text PRIMARY KEY,"
        " digest text NOT NULL,"
        " answer text NOT NULL,"
        " at timestamptz NOT NULL DEFAULT now())");
    run("UPDATE talentreg_state SET schema_version = 3");
}

void PgSession::upgradeToVersion4()
{
    // The web front's sign-in per candidate and the throttles' counters, shared by every server.
    run("CREATE TABLE candidate_access ("
        " candidate_id bigint PRIMARY KEY REFERENCES candidates (id) ON DELETE CASCADE,"
        " origin text NOT NULL,"
        " code_hash text,"
        " code_issued_at text,"
        " code_issued_by text,"
        " session_epoch bigint NOT NULL DEFAULT 0)");
    run("CREATE TABLE throttle ("
        " key text PRIMARY KEY,"
        " failures integer NOT NULL,"
        " window_start_ms bigint NOT NULL,"
        " blocked_until_ms bigint NOT NULL)");
    run("UPDATE talentreg_state SET schema_version = 4");
}

void PgSession::upgradeToVersion5()
{
    // Stored answers keep no personal value, expire by the server's clock and go with their
    // candidates; audit lines keep no values and are tied to their rows; the counts of erased
    // candidates.
    // IF NOT EXISTS: the schema is ours (talentreg_state says so), and a version 4 schema that
    // already has them goes through the rows' upgrade all the same.
    run("ALTER TABLE apply_keys ADD COLUMN IF NOT EXISTS stored_ms bigint NOT NULL DEFAULT 0");
    run("UPDATE apply_keys SET stored_ms = (extract(epoch FROM at) * 1000)::bigint");
    run("CREATE INDEX IF NOT EXISTS apply_keys_stored_ms ON apply_keys (stored_ms)");
    run("CREATE TABLE IF NOT EXISTS apply_key_rows ("
        " candidate_id bigint NOT NULL,"
        " key text NOT NULL REFERENCES apply_keys (key) ON DELETE CASCADE,"
        " PRIMARY KEY (candidate_id, key))");
    run("CREATE INDEX IF NOT EXISTS apply_key_rows_key ON apply_key_rows (key)");
    run("ALTER TABLE audit ADD COLUMN IF NOT EXISTS candidate_id bigint");
    run("CREATE TABLE IF NOT EXISTS erased_counts ("
        " zhuanye text NOT NULL,"
        " kc text NOT NULL,"
        " ceshihege text NOT NULL,"
        " count integer NOT NULL,"
        " PRIMARY KEY (zhuanye, kc, ceshihege))");

    // The rows already there: a key's skeleton, tied to its rows or forgotten where the row was
    // deleted (one that cannot be read is of no use to a repeat and goes); an audit line's values
    // masked, tied to its row by the id it names, else by its exam number, now or before a staff
    // correction changed it.
    {
        const Result keys = run("SELECT key, answer FROM apply_keys");
        for (int i = 0; i < keys.rows(); ++i) {
            const std::string key(keys.value(i, 0));
            std::optional<AnswerSkeleton::Reduced> reduced = AnswerSkeleton::reduce(keys.value(i, 1));
            if (!reduced) {
                run("DELETE FROM apply_keys WHERE key = $1", Params().text(key));
                continue;
            }
            std::vector<std::int64_t> present;
            bool forgotten = false;
            for (const std::int64_t id : reduced->candidates) {
                if (run("SELECT 1 FROM candidates WHERE id = $1", Params().integer(id)).rows()) {
                    present.push_back(id);
                    continue;
                }
                reduced->answer = AnswerSkeleton::forget(reduced->answer, id);
                forgotten = true;
            }
            run("UPDATE apply_keys SET answer = $1, digest = CASE WHEN $3 THEN $4 ELSE digest END WHERE key "
                "= $2",
                Params()
                    .text(reduced->answer)
                    .text(key)
                    .text(std::string(forgotten ? "true" : "false"))
                    .text(std::string_view(AnswerSkeleton::ForgottenRequest)));
            if (!present.empty())
                run("INSERT INTO apply_key_rows (candidate_id, key) SELECT DISTINCT unnest($1::bigint[]), $2 "
                    "ON CONFLICT DO NOTHING",
                    Params().text(idArray(present)).text(key));
        }
    }
    std::map<std::string, std::int64_t> earlierNumbers;
    {
        const Result corrections = run("SELECT changes FROM audit WHERE action = 'staff-correct'");
        for (int i = 0; i < corrections.rows(); ++i) {
            const auto changes = nlohmann::json::parse(corrections.value(i, 0), nullptr, false);
            if (changes.is_object() && changes.contains("previousKH") && changes["previousKH"].is_string() &&
                changes.contains("id") && changes["id"].is_number_integer())
                earlierNumbers[changes["previousKH"].get<std::string>()] = changes["id"].get<std::int64_t>();
        }
    }
    std::int64_t after = 0;
    while (true) {
        // In slices, so that a long audit is never held in memory whole.
        const Result slice = run("SELECT a.id, a.kh, a.changes, c.id FROM audit a LEFT JOIN candidates c "
                                 "ON c.kh = a.kh WHERE a.id > $1 ORDER BY a.id LIMIT 4096",
                                 Params().integer(after));
        if (slice.rows() == 0)
            break;
        for (int i = 0; i < slice.rows(); ++i) {
            std::optional<std::int64_t> tied;
            const auto changes = nlohmann::json::parse(slice.value(i, 2), nullptr, false);
            if (changes.is_object() && changes.contains("id") && changes["id"].is_number_integer())
                tied = changes["id"].get<std::int64_t>();
            if (!tied && !slice.isNull(i, 3))
                tied = std::stoll(std::string(slice.value(i, 3)));
            if (!tied && !slice.isNull(i, 1)) {
                if (const auto earlier = earlierNumbers.find(std::string(slice.value(i, 1)));
                    earlier != earlierNumbers.end())
                    tied = earlier->second;
            }
            // Account and calendar lines name no candidate.
            if (slice.isNull(i, 1) && !tied)
                continue;
            run("UPDATE audit SET changes = $1, candidate_id = $2 WHERE id = $3",
                Params()
                    .text(AuditChanges::masked(slice.value(i, 2)))
                    .text(tied ? std::optional<std::string>(std::to_string(*tied)) : std::nullopt)
                    .text(slice.value(i, 0)));
        }
        after = std::stoll(std::string(slice.value(slice.rows() - 1, 0)));
    }
    run("UPDATE talentreg_state SET schema_version = 5");
}

void PgSession::upgradeToVersion6()
{
    // Version 6 (SQLite's 7): the staff accounts that administer the others, and disabled accounts.
    run("ALTER TABLE accounts ADD COLUMN IF NOT EXISTS admin boolean NOT NULL DEFAULT false,"
        " ADD COLUMN IF NOT EXISTS disabled boolean NOT NULL DEFAULT false");
    run("UPDATE talentreg_state SET schema_version = 6");
}

void PgSession::upgradeToVersion7()
{
    // Version 7 (SQLite's 8): who set each photo, the candidate from the web front or a staff account.
    run("ALTER TABLE photos ADD COLUMN IF NOT EXISTS set_by text");
    run("UPDATE talentreg_state SET schema_version = 7");
}

void PgSession::upgradeToVersion8()
{
    // Version 8 (SQLite's 9): the change log replaces the count in the state row, which every write
    // had to update and so held locked until its commit. Each row's change is noted under its
    // transaction's id; a truncation or a change of the shared settings under a null id.
    run("CREATE TABLE IF NOT EXISTS candidate_changes ("
        " xid xid8 NOT NULL DEFAULT pg_current_xact_id(),"
        " candidate_id bigint,"
        " at timestamptz NOT NULL DEFAULT now())");
    run("CREATE INDEX IF NOT EXISTS candidate_changes_xid ON candidate_changes (xid)");
    run("CREATE OR REPLACE FUNCTION talentreg_note_row() RETURNS trigger LANGUAGE plpgsql "
        "SET search_path FROM CURRENT AS $$ BEGIN "
        " IF TG_OP <> 'INSERT' THEN INSERT INTO candidate_changes (candidate_id) VALUES (OLD.id); END IF;"
        " IF TG_OP <> 'DELETE' AND (TG_OP = 'INSERT' OR NEW.id <> OLD.id) THEN"
        "  INSERT INTO candidate_changes (candidate_id) VALUES (NEW.id); END IF;"
        " RETURN NULL; "
        "END $$");
    run("CREATE OR REPLACE FUNCTION talentreg_note_all() RETURNS trigger LANGUAGE plpgsql "
        "SET search_path FROM CURRENT AS $$ BEGIN "
        " INSERT INTO candidate_changes (candidate_id) VALUES (NULL);"
        " RETURN NULL; "
        "END $$");
    // Dropped first: a database set back to an earlier version has them already. Quietly: the
    // notices of those not there would reach the server's error output.
    run("SET LOCAL client_min_messages = warning");
    for (const char* trigger :
         {"candidates_changed ON candidates", "shared_settings_changed ON shared_settings",
          "candidates_noted ON candidates", "candidates_truncated ON candidates",
          "shared_settings_noted ON shared_settings"})
        run((std::string("DROP TRIGGER IF EXISTS ") + trigger).c_str());
    run("CREATE TRIGGER candidates_noted AFTER INSERT OR UPDATE OR DELETE ON candidates "
        "FOR EACH ROW EXECUTE FUNCTION talentreg_note_row()");
    run("CREATE TRIGGER candidates_truncated AFTER TRUNCATE ON candidates "
        "FOR EACH STATEMENT EXECUTE FUNCTION talentreg_note_all()");
    run("CREATE TRIGGER shared_settings_noted AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE "
        "ON shared_settings FOR EACH STATEMENT EXECUTE FUNCTION talentreg_note_all()");
    run("UPDATE talentreg_state SET schema_version = $1", Params{std::to_string(SchemaVersion)});
}

void PgSession::write(const std::function<void(CandidateWriter&)>& work, std::string_view answerKey,
                      Reach reach)
{
    std::lock_guard lock(m_mutex);
    Writer::Commit committed;
    try {
        Writer writer(*this, reach, answerKey);
        work(writer);
        committed = writer.commit();
    } catch (...) {
        rollback();
        throw;
    }
    if (committed.ok)
        return;
    const Result* failure = committed.failure ? &*committed.failure : nullptr;
    if (PQstatus(m_conn) == CONNECTION_OK || answerKey.empty()) {
        rollback();
        fail("commit", failure);
    }
    if (!committedBefore(committed.backend, answerKey))
        fail("commit", failure);
}

void PgSession::read(const std::function<void(CandidateReader&)>& work)
{
    // A connection of its own, outside m_mutex, in a transaction that cannot write and so never
    // queues on the state row as writers do; REPEATABLE READ gives it one snapshot throughout.
    const std::unique_ptr<pg_conn, void (*)(pg_conn*)> conn(openConnection(), &PQfinish);
    Reader reader(*this, conn.get());
    reader.run("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    // The snapshot is taken by the transaction's first query.
    reader.run("SELECT 1");
    work(reader);
    // Ending the connection would end the transaction as well; COMMIT says so plainly.
    reader.run("COMMIT");
}

bool PgSession::committedBefore(int backend, std::string_view answerKey)
{
    // The connection broke during COMMIT: the transaction may or may not have committed. Its old
    // session is ended (should it still be alive behind a broken network), then the answer key's
    // lock, which a keyed writer holds until its transaction ends, is waited for; after that the
    // stored answer is there exactly when the transaction committed.
    try {
        connect();
        PQclear(PQexecParams(m_conn, "SELECT pg_terminate_backend($1) WHERE $1 <> pg_backend_pid()", 1,
                             nullptr, Params().integer(backend).values(), nullptr, nullptr, 0));
        run("BEGIN");
        run("SET LOCAL lock_timeout = '10s'");
        run(AnswerKeyLock, Params().text(answerKey));
        const Result found = run("SELECT 1 FROM apply_keys WHERE key = $1", Params().text(answerKey));
        run("COMMIT");
        return found.rows() == 1;
    } catch (const DatabaseError&) {
        rollback();
        throw DatabaseError(
            QStringLiteral("与 %1 的连接在提交时中断，无法确定是否已提交").arg(m_description));
    }
}

void PgSession::replaceAll(const std::function<bool(CandidateRow&, Picture&)>& next)
{
    std::lock_guard lock(m_mutex);
    begin();
    bool copying = false;
    try {
        // Fresh ids from 1, as in a new database.
        // With what only refers to the candidates (their web sign-in), which goes with them.
        // Stored answers and erased counts of rows that are gone, whose ids the new ones take.
        run("TRUNCATE candidates, photos, candidate_access, apply_keys, apply_key_rows, erased_counts "
            "RESTART IDENTITY");
        run("UPDATE audit SET candidate_id = NULL");
        run("COPY candidates (kh, sfz, studentname, school, tel, addr, zhuanye, ceshih, sex, kc, zkcj, "
            "ceshihege, photo) FROM STDIN");
        copying = true;
        // Pictures wait for the end of the copy: no other statement may run during it.
        std::vector<std::pair<std::string, Picture>> pictures;
        std::string buffer;
        CandidateRow r;
        Picture p;
        auto flush = [&] {
            if (PQputCopyData(m_conn, buffer.data(), int(buffer.size())) != 1)
                fail("copy");
            buffer.clear();
        };
        while (true) {
            r = CandidateRow();
            p = Picture();
            if (!next(r, p))
                break;
            for (int i = KH; i < FieldCount; ++i) {
                appendCopyField(buffer, r.values[i]);
                buffer += i + 1 < FieldCount ? '\t' : '\n';
            }
            if (!p.bytes.empty() && r.values[CandidateSchema::Photo])
                pictures.emplace_back(*r.values[CandidateSchema::Photo], std::move(p));
            if (buffer.size() > (1 << 20))
                flush();
        }
        flush();
        copying = false;
        if (PQputCopyEnd(m_conn, nullptr) != 1)
            fail("copy");
        Result copied(PQgetResult(m_conn));
        while (PGresult* rest = PQgetResult(m_conn))
            PQclear(rest);
        if (PQresultStatus(copied.get()) != PGRES_COMMAND_OK)
            fail("copy", &copied);
        for (const auto& [key, picture] : pictures) {
            run("INSERT INTO photos (photo_key, mime, data) VALUES ($1, $2, $3) "
                "ON CONFLICT (photo_key) DO UPDATE SET mime = excluded.mime, data = excluded.data",
                Params().text(key).text(picture.mimeType).binary(picture.bytes));
        }
        // The truncation's entry tells every reader to read the table again: the copy's are not needed.
        run("DELETE FROM candidate_changes WHERE xid = pg_current_xact_id() AND candidate_id IS NOT NULL");
        run("COMMIT");
    } catch (...) {
        // A throw in the middle of the copy: end it, so that the rollback can be sent.
        if (copying) {
            PQputCopyEnd(m_conn, "abandoned");
            while (PGresult* rest = PQgetResult(m_conn))
                PQclear(rest);
        }
        rollback();
        throw;
    }
}

std::vector<ErasedCount> PgSession::erasedCounts()
{
    std::lock_guard lock(m_mutex);
    const Result r = read([this] {
        return run("SELECT zhuanye, kc, ceshihege, count FROM erased_counts ORDER BY zhuanye, kc, ceshihege");
    });
    std::vector<ErasedCount> counts;
    for (int i = 0; i < r.rows(); ++i)
        counts.push_back(ErasedCount{std::string(r.value(i, 0)), std::string(r.value(i, 1)),
                                     std::string(r.value(i, 2)), std::stoi(std::string(r.value(i, 3)))});
    return counts;
}

bool PgSession::reclaimSpace(bool rewrite)
{
    std::lock_guard lock(m_mutex);
    return reclaimSpaceLocked(rewrite);
}

bool PgSession::reclaimSpaceLocked(bool rewrite)
{
    // A plain VACUUM only marks the dead rows' space as free, their bytes stay in the pages until
    // overwritten: the tables are written anew, and the old files deleted. It takes each table's
    // exclusive lock for as long as that lasts.
    if (!rewrite)
        return true;
    recover();
    // The rewrite keeps a deleted row that a transaction of this database begun before the delete
    // may still see (a preview, a pg_dump, another program's open transaction): wait a little for
    // those to end, and say so when one does not.
    const Result now = run("SELECT pg_current_xact_id()::text");
    const std::string before = std::string(now.value(0, 0));
    const auto olderSnapshots = [&] {
        const Result r = run("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                             " AND pid <> pg_backend_pid() AND backend_type = 'client backend'"
                             " AND backend_xmin IS NOT NULL AND age(backend_xmin) >= age($1::xid8::xid)",
                             Params().text(before));
        return r.value(0, 0) != "0";
    };
    bool older = olderSnapshots();
    for (int wait = 0; older && wait < 100; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        older = olderSnapshots();
    }
    // On its own, outside any transaction: the simple protocol.
    Result r(PQexec(m_conn, (std::string("VACUUM (FULL) ") + PersonalTables).c_str()));
    if (!r.ok())
        fail("vacuum", &r);
    return !older;
}
