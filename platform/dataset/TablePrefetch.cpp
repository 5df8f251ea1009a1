/*
 * Runs the start-up connection and table fetch on a thread of their own and hands both to the
 * connection that opens with the same endpoint and context. A process-wide pointer publishes the
 * live instance. The destructor clears it only if it still points here, then joins. take joins
 * before reading the result, so the thread's writes are complete, and it works once only.
 */
#include "platform/dataset/TablePrefetch.h"

#include <atomic>

namespace {
std::atomic<TablePrefetch*> s_current = nullptr;

bool sameEndpoint(const HttpTransport::Endpoint& a, const HttpTransport::Endpoint& b)
{
    return a.host == b.host && a.port == b.port && a.userName == b.userName && a.password == b.password &&
           a.useTls == b.useTls && a.caFile == b.caFile && a.fingerprint == b.fingerprint;
}
} // namespace

TablePrefetch::TablePrefetch(const HttpTransport::Endpoint& endpoint, std::string context,
                             std::string rowsPath)
    : m_endpoint(endpoint), m_context(std::move(context))
{
    m_result.rows.path = std::move(rowsPath);
    m_thread = std::thread([this] { run(); });
    s_current = this;
}

TablePrefetch::~TablePrefetch()
{
    TablePrefetch* self = this;
    s_current.compare_exchange_strong(self, nullptr);
    if (m_thread.joinable())
        m_thread.join();
}

TablePrefetch* TablePrefetch::current()
{
    return s_current;
}

void TablePrefetch::run()
{
    try {
        // As TSQLConnection::Open does it: the policy's checks, then one cheap exchange that proves
        // the server and the account.
        auto transport = std::make_unique<HttpTransport>(m_endpoint);
        transport->get(m_context);
        m_result.transport = std::move(transport);
    } catch (...) {
        // A failure to connect leaves no transport, so the fetch is skipped, and take raises this
        // error to the opener.
        m_connectError = std::current_exception();
        return;
    }
    try {
        m_result.rows.reply = m_result.transport->get(m_context + m_result.rows.path, m_result.rows.content);
    } catch (...) {
        m_result.rows.error = std::current_exception();
    }
}

std::optional<TablePrefetch::Taken> TablePrefetch::take(const HttpTransport::Endpoint& endpoint,
                                                        const std::string& context)
{
    // A mismatch returns nothing without waiting, so an unrelated connection opens on its own.
    if (m_taken || context != m_context || !sameEndpoint(endpoint, m_endpoint))
        return std::nullopt;
    if (m_thread.joinable())
        m_thread.join();
    m_taken = true;
    if (m_connectError)
        std::rethrow_exception(m_connectError);
    return std::move(m_result);
}
