/*
 * Implements the store on a pool of PgSession connections. Every store call except describe
 * creates a temporary Lease and forwards to that session. A Lease waits on the condition variable
 * until a session is idle or fewer than the limit are open, then takes the most recently returned
 * idle session or opens a new one. Its destructor puts the session back and wakes one waiter. The
 * constructor opens the first session itself, which sets up the schema.
 */
#include "server/store/PgCandidateStore.h"

#include "server/store/AuditEntry.h"
#include "server/store/CandidateAccess.h"
#include "server/store/ErasedCount.h"
#include "server/store/PgSession.h"
#include "server/store/StoredAccount.h"

#include <algorithm>

// A session of the pool for the scope of one call; the connection goes back when it ends. A
// session whose connection broke mends it on its next use (PgSession reconnects).
class PgCandidateStore::Lease
{
public:
    // Blocks while no session is idle and the open count has reached the limit. For example, with
    // a limit of 16, all 16 open and none idle, it waits until some Lease's destructor returns
    // one.
    explicit Lease(PgCandidateStore& store) : m_store(store)
    {
        std::unique_lock lock(store.m_mutex);
        store.m_returned.wait(lock,
                              [&store] { return !store.m_idle.empty() || store.m_open < store.m_limit; });
        if (!store.m_idle.empty()) {
            m_session = std::move(store.m_idle.back());
            store.m_idle.pop_back();
            return;
        }
        // The new session is counted before the lock is released, so threads connecting at the
        // same time cannot push the count past the limit. Connecting outside the lock lets other
        // leases go on meanwhile.
        ++store.m_open;
        lock.unlock();
        try {
            m_session = std::make_unique<PgSession>(store.m_connectionString, false);
        } catch (...) {
            // A failed connection gives its slot back and wakes one waiter, who may then try to
            // connect itself.
            lock.lock();
            --store.m_open;
            store.m_returned.notify_one();
            throw;
        }
    }
    ~Lease()
    {
        {
            std::lock_guard lock(m_store.m_mutex);
            // The session goes back to the idle list whatever the call's outcome, including after
            // an exception.
            m_store.m_idle.push_back(std::move(m_session));
        }
        m_store.m_returned.notify_one();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    PgSession* operator->() const { return m_session.get(); }

private:
    PgCandidateStore& m_store;
    std::unique_ptr<PgSession> m_session;
};

// A connection count of zero or less still gives a limit of 1.
PgCandidateStore::PgCandidateStore(const QString& connectionString, int connections)
    : m_connectionString(connectionString), m_limit(std::size_t(std::max(1, connections)))
{
    // The first connection creates or upgrades the schema before any other is opened.
    m_idle.push_back(std::make_unique<PgSession>(connectionString, true));
    // Counts the session just made, so the limit covers it.
    m_open = 1;
}

PgCandidateStore::~PgCandidateStore() = default;

QString PgCandidateStore::describe(const QString& connectionString)
{
    return PgSession::describe(connectionString);
}

std::string PgCandidateStore::scan(const RowVisitor& visit)
{
    // The temporary Lease lives until the end of the full expression, so the session returns to
    // the pool only after the forwarded call has finished.
    return Lease(*this)->scan(visit);
}

CandidateStore::Changes PgCandidateStore::changesSince(const std::string& since,
                                                       const std::set<std::string>& own)
{
    return Lease(*this)->changesSince(since, own);
}

std::optional<Picture> PgCandidateStore::photo(std::string_view key)
{
    return Lease(*this)->photo(key);
}

std::size_t PgCandidateStore::approximateRowCount()
{
    return Lease(*this)->approximateRowCount();
}

void PgCandidateStore::write(const std::function<void(CandidateWriter&)>& work, std::string_view answerKey,
                             Reach reach)
{
    Lease(*this)->write(work, answerKey, reach);
}

void PgCandidateStore::read(const std::function<void(CandidateReader&)>& work)
{
    Lease(*this)->read(work);
}

std::vector<ErasedCount> PgCandidateStore::erasedCounts()
{
    return Lease(*this)->erasedCounts();
}

bool PgCandidateStore::reclaimSpace(bool rewrite)
{
    return Lease(*this)->reclaimSpace(rewrite);
}

void PgCandidateStore::replaceAll(const std::function<bool(CandidateRow&, Picture&)>& next)
{
    Lease(*this)->replaceAll(next);
}

bool PgCandidateStore::isEmpty()
{
    return Lease(*this)->isEmpty();
}

void PgCandidateStore::scanAudit(const std::function<void(const AuditEntry&)>& visit)
{
    Lease(*this)->scanAudit(visit);
}

std::optional<StoredAccount> PgCandidateStore::account(std::string_view name)
{
    return Lease(*this)->account(name);
}

std::map<std::string, std::string> PgCandidateStore::settings()
{
    return Lease(*this)->settings();
}

std::optional<CandidateRow> PgCandidateStore::candidate(std::int64_t id)
{
    return Lease(*this)->candidate(id);
}

std::optional<CandidateRow> PgCandidateStore::candidateByKH(std::string_view kh)
{
    return Lease(*this)->candidateByKH(kh);
}

CandidateAccess PgCandidateStore::access(std::int64_t id)
{
    return Lease(*this)->access(id);
}

std::map<std::int64_t, std::string> PgCandidateStore::origins()
{
    return Lease(*this)->origins();
}
