#pragma once

#include "base/net/HttpTransport.h"
#include "base/wire/Bytes.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// The program's first connection to the application server and its first fetch of the table, begun
// on a thread of its own as the program starts, while the windows are being built. The connection
// that then opens for the same server, account and context takes both over, so the windows and the
// fetch no longer wait for each other. Nothing is shown from the thread: a failure is kept and
// raised where that connection opens, as if it had happened there.
class TablePrefetch
{
public:
    // Starts at once. `context` as the connection normalises it ("/datasnap/"); `rowsPath` relative
    // to it, as TSQLConnection::Get takes it.
    TablePrefetch(const HttpTransport::Endpoint& endpoint, std::string context, std::string rowsPath);
    ~TablePrefetch(); // waits for the thread
    TablePrefetch(const TablePrefetch&) = delete;
    TablePrefetch& operator=(const TablePrefetch&) = delete;

    // The one of this process while it lives, else nullptr.
    static TablePrefetch* current();

    struct Rows
    {
        std::string path;
        HttpReply reply;
        wire::Bytes content;
        std::exception_ptr error; // the fetch failed after the connection stood
    };
    struct Taken
    {
        std::unique_ptr<HttpTransport> transport;
        Rows rows;
    };
    // Waits for the thread. For the endpoint and context it was started with, and only once: its
    // connection and fetched answer, or its failure to connect raised here. Nothing otherwise.
    std::optional<Taken> take(const HttpTransport::Endpoint& endpoint, const std::string& context);

private:
    void run();

    HttpTransport::Endpoint m_endpoint;
    std::string m_context;
    Taken m_result;
    std::exception_ptr m_connectError;
    bool m_taken = false;
    std::thread m_thread;
};
