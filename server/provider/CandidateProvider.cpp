#include "server/provider/CandidateProvider.h"

#include "base/core/Clock.h"
#include "base/rules/ExamNumber.h"
#include "base/rules/Score.h"
#include "base/rules/Verdict.h"
#include "base/wire/RowSet.h"
#include "base/wire/ZstdEncoder.h"
#include "server/http/RequestError.h"
#include "server/provider/ApplyCodec.h"
#include "server/provider/EncodedTable.h"
#include "server/provider/RegistrationCheck.h"
#include "server/store/AnswerSkeleton.h"
#include "server/store/AuditChanges.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateRow.h"
#include "server/store/CandidateStore.h"
#include "server/store/CandidateWriter.h"

#include <QRandomGenerator>
#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace {
using namespace CandidateSchema;

std::string format(const QString& text)
{
    return text.toStdString();
}

QString moment(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy年M月d日 HH:mm"));
}

QString label(int field)
{
    return columnLabel(field);
}

// An exam-number cell for the audit: the number when it has that form, else only its length, since
// what was typed there may be anything (an identity number, say).
std::string auditedExamNumber(const std::string& value)
{
    return ExamNumber::isValid(value)
               ? value
               : "(" + std::to_string(RegistrationCheck::characters(value)) + " 个字符)";
}

// Which fields a change sets, by name, for the audit; never their values (AuditChanges).
std::string describe(const ChangeLog::Change& change, const CandidateRow* stored)
{
    nlohmann::ordered_json changes = nlohmann::ordered_json::object();
    if (change.kind == ChangeLog::Change::Kind::Update)
        changes["id"] = change.id;
    const auto put = [&changes](int field, const std::optional<std::string>& value) {
        changes[std::string(column(field).name)] = AuditChanges::value(value);
    };
    for (const auto& [field, value] : change.values)
        put(field, value);
    // The server's own column of an insertion.
    if (stored && change.kind == ChangeLog::Change::Kind::Insert && stored->values[Sex])
        put(Sex, stored->values[Sex]);
    return changes.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> examNumberOf(const ChangeLog::Change& change, const CandidateRow& stored)
{
    if (stored.values[KH])
        return stored.values[KH];
    for (const auto& [field, value] : change.values) {
        if (field == KH)
            return value;
    }
    return std::nullopt;
}

} // namespace

CandidateProvider::CandidateProvider(CandidateStore& store, ProviderRules rules)
    : m_store(store), m_rules(std::move(rules)),
      // A restart starts the counts afresh: this tells the new process's revisions from the old one's.
      m_instance(QString::number(QRandomGenerator::system()->generate64(), 36).toStdString())
{
}

CandidateProvider::~CandidateProvider() = default;

CandidateProvider::EncodedRows CandidateProvider::rows(Coding coding)
{
    std::lock_guard lock(m_mutex);
    EncodedRows out;
    out.encodeMs = refresh();
    out.calendar = m_cachedCalendar;
    if (coding == Coding::Zstd) {
        const auto started = std::chrono::steady_clock::now();
        // Level 1: the fastest of the levels that shrink the table to under a fifth.
        constexpr int Level = 1;
        if (!m_encoder)
            m_encoder = std::make_unique<wire::ZstdEncoder>(Level);
        out.body = m_table->compressed(*m_encoder);
        out.coding = Coding::Zstd;
        if (m_table->compressedFrames() > 0) {
            const std::chrono::duration<double, std::milli> spent =
                std::chrono::steady_clock::now() - started;
            out.compressMs = spent.count();
        }
    } else {
        out.body = m_table->plain();
    }
    return out;
}

double CandidateProvider::refresh()
{
    const auto started = std::chrono::steady_clock::now();
    if (!m_table) {
        // Rows per zstd frame: small enough that a write recompresses little, large enough to compress well.
        constexpr std::size_t RowsPerGroup = 2048;
        m_table = std::make_unique<EncodedTable>(descriptors(m_rules.required), RowsPerGroup);
    }
    bool whole = m_position.empty();
    if (!whole) {
        std::map<std::string, std::vector<CandidateRow>> expected;
        std::set<std::string> own;
        {
            std::lock_guard expecting(m_expectedMutex);
            expected = m_expected;
        }
        for (const auto& [transaction, rows] : expected)
            own.insert(transaction);
        CandidateStore::Changes changes = m_store.changesSince(m_position, own);
        const auto committed = [&] {
            std::lock_guard expecting(m_expectedMutex);
            for (const std::string& t : changes.ownCommitted)
                m_expected.erase(t);
        };
        if (!changes.complete) {
            whole = true;
        } else {
            // Other tables' writes move the position only.
            if (changes.rows.empty() && changes.own.empty() && changes.removed.empty()) {
                m_position = std::move(changes.position);
                committed();
                return 0;
            }
            for (const auto& [id, transaction] : changes.own) {
                const auto& rows = expected[transaction];
                const auto row = std::find_if(rows.begin(), rows.end(),
                                              [id = id](const CandidateRow& r) { return r.id == id; });
                // An own transaction that changed a row beyond those it inserted: read them again.
                if (row == rows.end()) {
                    whole = true;
                    break;
                }
                m_table->put(*row);
            }
            if (!whole) {
                for (const CandidateRow& row : changes.rows)
                    m_table->put(row);
                for (const std::int64_t id : changes.removed)
                    m_table->remove(id);
                committed();
                m_position = std::move(changes.position);
                ++m_generation;
            }
        }
    }
    if (whole) {
        m_table->clear();
        m_position = m_store.scan([this](CandidateStore::Cells cells) { m_table->append(cells); });
        ++m_generation;
        // What was expected is in the scan, or committed after it and read by a later fetch.
        std::lock_guard expecting(m_expectedMutex);
        m_expected.clear();
    }
    m_cachedCalendar = calendarFrom(m_store.settings());
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - started;
    return std::max(spent.count(), 1e-6);
}

ServerCalendar CandidateProvider::calendarFrom(const std::map<std::string, std::string>& settings) const
{
    if (auto stored = ServerCalendar::fromSettings(settings))
        return *stored;
    return ServerCalendar{m_rules.calendar, false};
}

ServerCalendar CandidateProvider::calendar()
{
    return calendarFrom(m_store.settings());
}

std::string CandidateProvider::revision()
{
    std::lock_guard lock(m_mutex);
    refresh();
    return std::to_string(m_generation) + "-" + m_instance;
}

void CandidateProvider::invalidate()
{
    // Nothing to drop: the store's change log has the write, and the next fetch reads its rows.
}

void CandidateProvider::expect(const std::string& transaction, std::vector<CandidateRow> rows)
{
    std::lock_guard lock(m_expectedMutex);
    m_expected[transaction] = std::move(rows);
}

void CandidateProvider::forget(const std::string& transaction)
{
    std::lock_guard lock(m_expectedMutex);
    m_expected.erase(transaction);
}

std::int64_t CandidateProvider::answersExpireBefore() const
{
    constexpr std::int64_t MsPerDay = 24 * 3600 * 1000;
    return Clock::currentMSecsSinceEpoch() - std::int64_t(m_rules.applyKeyDays) * MsPerDay;
}

void CandidateProvider::write(const Work& work, std::string_view answerKey)
{
    // Its rows are read again by the next fetch, from the change log.
    const ServerCalendar calendar = calendarFrom(m_store.settings());
    const QDateTime now = Clock::currentDateTime();
    m_store.write(
        [&](CandidateWriter& writer) {
            // An expired key is gone before the work looks for it.
            if (!answerKey.empty())
                writer.dropAnswersBefore(answersExpireBefore());
            work(writer, calendar, now);
        },
        answerKey);
}

std::optional<Picture> CandidateProvider::photo(std::string_view key)
{
    return m_store.photo(key);
}

ApplyResult CandidateProvider::apply(const ChangeLog& log, const std::string& peer,
                                     const std::string& account)
{
    return applyLocked(log, peer, account, nullptr);
}

CandidateProvider::Answer CandidateProvider::applyOnce(const ChangeLog& log, const std::string& peer,
                                                       const std::string& account, std::string_view key,
                                                       std::string_view requestDigest)
{
    Answer answer;
    const Keyed keyed{key, requestDigest, &answer};
    applyLocked(log, peer, account, &keyed);
    return answer;
}

ApplyResult CandidateProvider::applyLocked(const ChangeLog& log, const std::string& peer,
                                           const std::string& account, const Keyed* keyed)
{
    ApplyResult result;
    result.results.resize(log.changes.size());
    const ServerCalendar calendar = calendarFrom(m_store.settings());
    const QDateTime now = Clock::currentDateTime();
    // The transaction whose inserted rows were handed over, forgotten again when it fails.
    std::string expected;
    // One change reaches one row at most: such applies commit side by side.
    const auto reach = log.changes.size() <= 1 ? CandidateStore::Reach::OneRow : CandidateStore::Reach::Table;
    try {
        m_store.write(
            [&](CandidateWriter& writer) {
                if (keyed) {
                    // Inside the transaction, so that two requests with one key are applied once.
                    writer.dropAnswersBefore(answersExpireBefore());
                    if (auto stored = writer.storedAnswer(keyed->key)) {
                        if (stored->requestDigest != keyed->requestDigest &&
                            stored->requestDigest != AnswerSkeleton::ForgottenRequest)
                            throw RequestError(422, QStringLiteral("Idempotency-Key 已用于另一个不同的请求"));
                        // The stored skeleton has only the rows' ids: the client gets them as they are.
                        keyed->answer->body = ApplyCodec::completeStored(
                            stored->answer, [&writer](std::int64_t id) { return writer.find(id); });
                        keyed->answer->replayed = true;
                        return;
                    }
                }
                const auto audit = [&](std::size_t i) {
                    const ChangeLog::Change& change = log.changes[i];
                    const auto& r = result.results[i];
                    AuditEntry entry;
                    entry.when = now;
                    entry.source = peer;
                    entry.account = account;
                    entry.action = change.kind == ChangeLog::Change::Kind::Insert ? "insert" : "update";
                    if (const auto kh = examNumberOf(change, r.row))
                        entry.kh = auditedExamNumber(*kh);
                    entry.changes = describe(change, &r.row);
                    entry.result = r.status == ApplyResult::Result::Status::Applied  ? "applied"
                                   : r.status == ApplyResult::Result::Status::Failed ? "failed"
                                                                                     : "skipped";
                    entry.reason = r.reason;
                    writer.appendAudit(entry);
                };
                std::size_t i = 0;
                for (; i < log.changes.size(); ++i) {
                    const ChangeLog::Change& change = log.changes[i];
                    auto& r = result.results[i];
                    const auto refusal = change.kind == ChangeLog::Change::Kind::Insert
                                             ? insert(writer, change, now, calendar, r.row)
                                             : update(writer, change, now, calendar, r.row);
                    if (!refusal) {
                        r.status = ApplyResult::Result::Status::Applied;
                        audit(i);
                        continue;
                    }
                    r.status = ApplyResult::Result::Status::Failed;
                    r.reason = *refusal;
                    ++result.errorCount;
                    audit(i);
                    if (log.maxErrors >= 0 && result.errorCount > log.maxErrors) {
                        ++i;
                        break;
                    }
                }
                for (; i < log.changes.size(); ++i)
                    audit(i);
                if (keyed) {
                    keyed->answer->body = ApplyCodec::encodeResult(result);
                    // The store keeps its skeleton only.
                    writer.storeAnswer(keyed->key, keyed->requestDigest, keyed->answer->body);
                }
                // The rows inserted are as stored: the fetches need not read them back.
                std::vector<CandidateRow> inserted;
                for (std::size_t k = 0; k < log.changes.size(); ++k) {
                    if (log.changes[k].kind == ChangeLog::Change::Kind::Insert &&
                        result.results[k].status == ApplyResult::Result::Status::Applied)
                        inserted.push_back(result.results[k].row);
                }
                if (!inserted.empty()) {
                    expected = writer.transaction();
                    expect(expected, std::move(inserted));
                }
            },
            keyed ? keyed->key : std::string_view(), reach);
    } catch (...) {
        // Committed or not, the change log tells the next fetch; what was expected is read instead.
        if (!expected.empty())
            forget(expected);
        throw;
    }
    return result;
}

std::optional<std::string> CandidateProvider::insert(CandidateWriter& writer, const ChangeLog::Change& change,
                                                     const QDateTime& now, const ServerCalendar& calendar,
                                                     CandidateRow& stored) const
{
    if (now >= calendar.registrationDeadline)
        return format(
            QStringLiteral("报名已于%1截止，不能再报名").arg(moment(calendar.registrationDeadline)));

    CandidateRow row;
    for (const auto& [field, value] : change.values) {
        // A server column sent empty is what the server would store anyway.
        if (column(field).owner != Owner::Registration) {
            if (value)
                return format(QStringLiteral("报名时不能填写%1").arg(label(field)));
            continue;
        }
        row.values[field] = value;
    }
    if (auto refusal = RegistrationCheck::check(row, m_rules))
        return refusal;

    if (writer.insert(row) == CandidateWriter::InsertStatus::DuplicateKH)
        return format(QStringLiteral("该考号已被报名，请核对考号"));
    stored = std::move(row);
    return std::nullopt;
}

std::optional<std::string> CandidateProvider::update(CandidateWriter& writer, const ChangeLog::Change& change,
                                                     const QDateTime& now, const ServerCalendar& calendar,
                                                     CandidateRow& stored) const
{
    // The audit names the candidate of a refused update too, whenever the row exists.
    std::optional<CandidateRow> row = writer.find(change.id);
    if (row)
        stored.values[KH] = row->values[KH];

    const std::optional<std::string>* given = nullptr;
    for (const auto& [field, value] : change.values) {
        if (field != Zkcj)
            return format(QStringLiteral("报名信息保存后不能修改，只能添加%1").arg(label(Zkcj)));
        given = &value;
    }
    if (!given)
        return format(QStringLiteral("没有要保存的%1").arg(label(Zkcj)));

    if (!row)
        return format(QStringLiteral("找不到这名考生的报名记录"));
    if (now < calendar.scoreStart)
        return format(QStringLiteral("%1从%2起才能添加").arg(label(Zkcj), moment(calendar.scoreStart)));
    const auto& verdict = row->values[Ceshihege];
    if (!verdict || !Verdict::isPassed(*verdict))
        return format(QStringLiteral("专业测试合格的考生才能添加%1").arg(label(Zkcj)));
    // A candidate adds a score and never clears one: null is refused as any text that is no score.
    const QString normalized = Score::normalized(*given ? QString::fromStdString(**given) : QString());
    if (const auto problem = Score::problem(normalized, m_rules.maxScoreTenths))
        return format(*problem);
    const std::optional<std::string> score = normalized.toStdString();

    writer.setScore(change.id, score);
    row->values[Zkcj] = score;
    stored = std::move(*row);
    return std::nullopt;
}
