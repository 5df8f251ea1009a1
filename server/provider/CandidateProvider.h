#pragma once

#include "server/provider/ApplyResult.h"
#include "server/provider/ChangeLog.h"
#include "server/provider/ProviderRules.h"
#include "server/provider/ServerCalendar.h"
#include "server/store/Picture.h"

#include <QDateTime>

#include <atomic>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CandidateStore;
class CandidateWriter;
class EncodedTable;
struct CandidateRow;

namespace wire {
class ZstdEncoder;
}

// The provider "DataSetProvider1": delivers the candidate table and applies change logs
// under the server's rules. Safe to call from several threads.
class CandidateProvider
{
public:
    enum class Coding
    {
        Plain,
        Zstd
    };

    struct EncodedRows
    {
        std::shared_ptr<const std::string> body;
        Coding coding = Coding::Plain;
        double encodeMs = 0;   // 0 when served from the cached encoding
        double compressMs = 0; // 0 when served from the cached coding
        // The calendar as of this encoding; published when the database holds it.
        ServerCalendar calendar;
    };

    CandidateProvider(CandidateStore& store, ProviderRules rules);
    ~CandidateProvider();

    // The row set, as it is or in zstd. Kept between fetches, and brought up to date with what was
    // committed since: the rows this server inserted as it wrote them, the others read again.
    EncodedRows rows(Coding coding = Coding::Plain);
    // Throws DatabaseError when the store fails; then nothing of the log is kept. Every change,
    // with its result, goes to the audit table in the same transaction, marked with `peer` and the
    // account that sent it.
    ApplyResult apply(const ChangeLog& log, const std::string& peer, const std::string& account);
    // apply() under the client's idempotency key, answered as encoded JSON. The answer is stored
    // with the key in the apply's transaction, as its skeleton; a repeat of the key within
    // ProviderRules::applyKeyDays gets the same statuses and reasons, each applied row as it is
    // now, and writes nothing. Throws RequestError(422) when the key came with another request before.
    struct Answer
    {
        std::string body;
        bool replayed = false;
    };
    Answer applyOnce(const ChangeLog& log, const std::string& peer, const std::string& account,
                     std::string_view key, std::string_view requestDigest);
    std::optional<Picture> photo(std::string_view key);

    const ProviderRules& rules() const { return m_rules; }
    // The calendar in force: the database's, or the settings' when it holds none. Read afresh.
    ServerCalendar calendar();
    // After a write through the same store by someone else (a staff operation of this process).
    // Nothing is needed since every write is in the store's change log; kept for the callers.
    void invalidate();
    // A short token that changes whenever the table changed: a write through this process,
    // another process's commit to the database, a restart. Costs a small query when nothing
    // changed, so that the staff console can ask every few seconds instead of fetching the list.
    std::string revision();

    // A write of another front (the candidate web front), ordered with the applies and encodes as
    // they are among themselves: `work` runs in one transaction of the store with the calendar in
    // force and the server's time, and returns whether it changed the table. `answerKey` as in
    // CandidateStore::write.
    using Work = std::function<bool(CandidateWriter&, const ServerCalendar&, const QDateTime&)>;
    void write(const Work& work, std::string_view answerKey = {});

    // The rules of an apply's changes, for a write of another front. Each returns the refusal
    // reason, or nothing when the change was written (`stored` is then the row as now stored).
    std::optional<std::string> insert(CandidateWriter& writer, const ChangeLog::Change& change,
                                      const QDateTime& now, const ServerCalendar& calendar,
                                      CandidateRow& stored) const;
    std::optional<std::string> update(CandidateWriter& writer, const ChangeLog::Change& change,
                                      const QDateTime& now, const ServerCalendar& calendar,
                                      CandidateRow& stored) const;

    bool validScore(const std::optional<std::string>& score) const;
    // Full-width digits and point made ASCII, spaces (ASCII and U+3000) around trimmed.
    static std::optional<std::string> normalizedScore(const std::optional<std::string>& score);

private:
    struct Keyed
    {
        std::string_view key;
        std::string_view requestDigest;
        Answer* answer;
    };
    ApplyResult applyLocked(const ChangeLog& log, const std::string& peer, const std::string& account,
                            const Keyed* keyed);
    ServerCalendar calendarFrom(const std::map<std::string, std::string>& settings) const;
    // Stored answers older than this (ms since the epoch) are forgotten.
    std::int64_t answersExpireBefore() const;

    // Brings the encoding up to what is committed (m_mutex held); returns the milliseconds spent,
    // 0 when nothing changed.
    double refresh();
    // Notes the rows a write inserted under its transaction, before it commits, so that the
    // refresh that finds it committed needs not read them; forgets them when the write failed.
    void expect(const std::string& transaction, std::vector<CandidateRow> rows);
    void forget(const std::string& transaction);

    CandidateStore& m_store;
    const ProviderRules m_rules;
    std::mutex m_mutex; // guards the encoding; writes commit outside it
    std::unique_ptr<EncodedTable> m_table;
    std::string m_position; // where the store's history stood for m_table; empty: read it whole
    ServerCalendar m_cachedCalendar;
    // Counts the changes of the encoding; with m_instance it is revision().
    std::int64_t m_generation = 0;
    const std::string m_instance;
    // The rows of this server's writes by transaction, until a refresh finds them committed. A lock
    // of their own: a write hands its rows over without waiting for a fetch's refresh.
    std::mutex m_expectedMutex;
    std::map<std::string, std::vector<CandidateRow>> m_expected;
    std::unique_ptr<wire::ZstdEncoder> m_encoder; // made for the first client that accepts zstd
};
