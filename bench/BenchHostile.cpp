// The server under attack, over TLS as deployed. Prints one line per figure:
//   figure  value  target  met|missed
//
//   hostile  64 slow-head + 64 idle + 8 slow-TLS connections from 32 loopback addresses, kept up
//            (reopened when the server closes them) while a normal client fetches every second
//            for 20 s: the slowest fetch, and how many failed
//   flood    100 requests of 200,000 headers (20 MB each): how many were refused with 431 before
//            the client had sent them whole (and the most it had sent by then: what the
//            server read, and threw away unparsed, while it closed), and the server's resident
//            memory growth
//   restart  4 clients registering without pause while the server gets SIGTERM and SIGKILL three
//            times each and is started again at once: registrations committed but reported
//            failed, acknowledged but lost, and applied twice
//   guessing wrong passwords from 50 addresses, 2 kept connections each, without pause (the staff
//            name and unknown names) for 20 s, while a normal client fetches the table from that
//            server and from a quiet one in turn: the medians, their ratio, the slowest fetch of
//            the guessed-at server, and what the guesses were answered
//
//   bench_hostile [hostile|flood|restart|guessing ...]     default: all four
//   TALENTREG_SERVER_EXE=/path/to/talentreg-server bench_hostile ...   measures another build
#include "base/core/Exception.h"
#include "base/net/HttpTransport.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TDSProviderConnection.h"
#include "platform/dataset/TField.h"
#include "platform/dataset/TSQLConnection.h"
#include "tests/util/TestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;
// The rows operation's path: /<context><server class>/<provider>/rows.
const std::string Rows = "/datasnap/TServerMethods1/DataSetProvider1/rows";

// Prints one result row in the columns of the header that main prints, flushing so each figure
// shows as soon as it is known, even when stdout is a pipe.
void line(const char* figure, const QString& value, const char* target, bool met)
{
    std::printf("%-44s %-28s %-10s %s\n", figure, qPrintable(value), target, met ? "met" : "missed");
    std::fflush(stdout);
}

// TestServer settings that turn TLS on, so every part measures the server as deployed.
QMap<QString, QString> tlsServer()
{
    return {{QStringLiteral("tls/enabled"), QStringLiteral("true")}};
}

// The resident set of a process in KiB, taken from the VmRSS line of /proc/<pid>/status; -1 when
// the file cannot be read or has no such line.
long residentKib(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression rss(QStringLiteral("^VmRSS:\\s+(\\d+)\\s+kB"),
                                        QRegularExpression::MultilineOption);
    const auto m = rss.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

int connectFrom(const std::string& local, quint16 port, bool nonBlocking)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, local.c_str(), &from.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    // The connect itself blocks; only later reads and writes are non-blocking, which lets one
    // thread serve many peers.
    if (nonBlocking)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// One client TLS context for the whole run, built on first use by a function-local static
// initializer.
SSL_CTX* clientContext()
{
    static SSL_CTX* context = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr); // attackers do not care who answers
        return c;
    }();
    return context;
}

// A dataset-level client connection to the test server, carrying its credentials and TLS
// fingerprint, as used by the registering clients of the restart part.
std::unique_ptr<TSQLConnection> clientConnection(const TestServer& server)
{
    auto c = std::make_unique<TSQLConnection>();
    c->DriverName = QStringLiteral("DataSnap");
    c->Params = {
        {QStringLiteral("CommunicationProtocol"), QStringLiteral("tcp/ip")},
        {QStringLiteral("HostName"), server.host()},
        {QStringLiteral("port"), QString::number(server.port())},
        {QStringLiteral("DatasnapContext"), QStringLiteral("datasnap/")},
        {QStringLiteral("Filters"), QStringLiteral("{}")},
        {QStringLiteral("User_Name"), server.user()},
        {QStringLiteral("Password"), server.password()},
        {QStringLiteral("UseTls"), QStringLiteral("true")},
        {QStringLiteral("Fingerprint"), server.fingerprint()},
    };
    return c;
}

// A connection of the attackers, with its TLS session when it has one.
struct Peer
{
    int fd = -1;
    SSL* ssl = nullptr;

    // Frees the TLS session before closing the socket and resets both fields, so close may be
    // called again and open may follow it.
    void close()
    {
        if (ssl)
            SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
        ssl = nullptr;
        fd = -1;
    }
};

// One hostile connection, kept up by reopening it whenever the server lets it go.
struct Hostile : Peer
{
    // SlowHead sends a request head over TLS, one byte every two seconds. Idle connects and sends
    // nothing. SlowTls sends a ClientHello one byte every two seconds over the bare socket, never
    // finishing the handshake.
    enum Kind
    {
        SlowHead,
        Idle,
        SlowTls
    } kind = Idle;
    std::string address;
    std::string bytes; // what it dribbles
    // The bytes of `bytes` that have gone out so far; reset by open, so a reopened connection
    // starts its dribble again.
    std::size_t sent = 0;
    Clock::time_point next;

    bool open(quint16 port)
    {
        close();
        sent = 0;
        next = Clock::now();
        // SlowHead connects blocking so that the SSL_connect below completes the handshake; the
        // other kinds are non-blocking from the start.
        fd = connectFrom(address, port, kind != SlowHead);
        if (fd < 0)
            return false;
        if (kind == SlowHead) {
            ssl = SSL_new(clientContext());
            SSL_set_fd(ssl, fd);
            if (SSL_connect(ssl) != 1) {
                ERR_clear_error();
                close();
                return false;
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            // A request head with a 4000-byte header line and no blank line after it, so the head
            // never ends and the request keeps arriving.
            bytes =
                "GET " + Rows + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4000, 'a') + "\r\n";
        } else if (kind == SlowTls) {
            // A real ClientHello, written by OpenSSL into memory, then sent a byte at a time.
            SSL* hello = SSL_new(clientContext());
            BIO* in = BIO_new(BIO_s_mem());
            BIO* out = BIO_new(BIO_s_mem());
            SSL_set_bio(hello, in, out);
            // With memory BIOs and no peer, SSL_connect writes the ClientHello into `out` and then
            // stops waiting for a reply; only those bytes are kept.
            SSL_connect(hello);
            char* data = nullptr;
            const long n = BIO_get_mem_data(out, &data);
            bytes.assign(data, std::size_t(n));
            SSL_free(hello);
            ERR_clear_error();
        }
        return true;
    }

    // False when the server has closed it.
    bool serve(quint16 port)
    {
        // A peer closed on the last round, or never opened, is opened here; a failed open returns
        // false, so the caller counts it again and retries on the next round.
        if (fd < 0)
            return open(port);
        char buffer[4096];
        // Reading drains whatever the server sends and is how a close is noticed: with nothing
        // waiting, SSL_read reports WANT_READ and recv gives EAGAIN, and any other result,
        // including end of stream, means the connection is gone.
        if (ssl) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0 && SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ) {
                ERR_clear_error();
                return false;
            }
        } else {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN))
                return false;
        }
        // At most one byte per two seconds, and nothing once all of `bytes` is out; a failed write
        // still waits the full two seconds.
        if (kind != Idle && Clock::now() >= next && sent < bytes.size()) {
            const int n = ssl ? SSL_write(ssl, bytes.data() + sent, 1)
                              : int(::send(fd, bytes.data() + sent, 1, MSG_NOSIGNAL));
            if (n == 1)
                ++sent;
            next = Clock::now() + std::chrono::seconds(2);
        }
        return true;
    }
};

// Keeps 136 hostile connections open on their own thread while this thread times 20 fresh fetches
// of the rows, one second apart. The figure is met when the slowest fetch takes at most 1000 ms
// and none fails.
void hostile()
{
    TestServer server(tlsServer());
    if (!server.start()) {
        std::fprintf(stderr, "bench_hostile: the server did not start\n");
        return;
    }
    std::vector<Hostile> attackers;
    for (int i = 0; i < 136; ++i) {
        const Hostile::Kind kind = i < 64 ? Hostile::SlowHead : i < 128 ? Hostile::Idle : Hostile::SlowTls;
        Hostile attacker;
        attacker.kind = kind;
        attacker.address = "127.0.0." + std::to_string(2 + i % 32);
        attackers.push_back(std::move(attacker));
    }
    std::atomic<bool> stop = false;
    std::atomic<int> reopened = 0;
    // The attackers are touched only by this thread, so they need no lock; it shares only stop and
    // reopened with the fetching side.
    std::thread attack([&] {
        for (auto& a : attackers)
            a.open(server.port());
        while (!stop) {
            for (auto& a : attackers) {
                if (!a.serve(server.port())) {
                    a.close();
                    ++reopened;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (auto& a : attackers)
            a.close();
    });
    // Gives the hostile connections two seconds to open and start dribbling before the first fetch
    // is timed.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    HttpTransport::Endpoint endpoint{
        server.host().toStdString(),       server.port(), server.user().toStdString(),
        server.password().toStdString(),   true,          {},
        server.fingerprint().toStdString()};
    double slowest = 0;
    int failed = 0;
    for (int i = 0; i < 20; ++i) {
        const auto started = Clock::now();
        try {
            // A new transport for each fetch, as a fresh client would use, so each timing includes
            // whatever connecting the transport does.
            HttpTransport transport(endpoint);
            if (transport.get(Rows).status != 200)
                ++failed;
        } catch (const Exception&) {
            ++failed;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        slowest = std::max(slowest, ms);
        // Paces fetches one second apart, from start to start; a fetch slower than a second is
        // followed at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, 1000 - int(ms))));
    }
    stop = true;
    attack.join();
    line("hostile: slowest of 20 fetches, 136 hostile",
         QStringLiteral("%1 ms, %2 failed").arg(slowest, 0, 'f', 0).arg(failed), "<= 1000 ms",
         slowest <= 1000 && failed == 0);
    std::printf("    (hostile connections the server closed and the attacker reopened: %d)\n",
                reopened.load());
}

// Sends 100 oversized request heads, each over its own TLS connection from one of 32 addresses. It
// counts those the server answers with 431 before the client has written the whole head, and
// compares the server's resident memory before and after; growth of at most 10 MB meets the
// target.
void flood()
{
    TestServer server(tlsServer());
    if (!server.start()) {
        std::fprintf(stderr, "bench_hostile: the server did not start\n");
        return;
    }
    // Warm up: the first fetch and handshake allocate what every later one reuses.
    HttpTransport::Endpoint endpoint{
        server.host().toStdString(),       server.port(), server.user().toStdString(),
        server.password().toStdString(),   true,          {},
        server.fingerprint().toStdString()};
    for (int i = 0; i < 3; ++i)
        HttpTransport(endpoint).get(Rows);
    // Lets the server settle before the baseline memory reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = residentKib(server.pid());

    std::string request = "GET " + Rows + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // Each header line is 8 + 6 + 2 + 83 + 2 = 101 bytes, so the 200,000 lines make a head of
    // about 20.2 MB.
    for (int i = 0; i < 200000; ++i) {
        char header[128];
        std::snprintf(header, sizeof header, "X-Flood-%06d: %s\r\n", i, std::string(83, 'v').c_str());
        request += header;
    }
    request += "\r\n";
    int early = 0;
    std::map<std::string, int> statuses;
    std::size_t mostSent = 0;
    for (int i = 0; i < 100; ++i) {
        // Connected blocking so that SSL_connect completes the handshake, then switched to
        // non-blocking for the interleaved loop.
        const int fd = connectFrom("127.0.0." + std::to_string(2 + i % 32), server.port(), false);
        SSL* ssl = SSL_new(clientContext());
        SSL_set_fd(ssl, fd);
        std::string answer;
        std::size_t sent = 0;
        if (SSL_connect(ssl) == 1) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            // Until a status line arrives or 20 s pass, each turn reads first, then writes up to
            // 16 KiB, then waits up to 50 ms; reading first lets a 431 be seen while the head is
            // still going out.
            while (Clock::now() < deadline && answer.find("\r\n") == std::string::npos) {
                char buffer[4096];
                const int r = SSL_read(ssl, buffer, sizeof buffer);
                if (r > 0) {
                    answer.append(buffer, std::size_t(r));
                    continue;
                }
                // WANT_READ or WANT_WRITE only means nothing can be read now; any other result,
                // such as the server closing, ends the loop for this connection.
                if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ &&
                    SSL_get_error(ssl, r) != SSL_ERROR_WANT_WRITE)
                    break;
                if (sent < request.size()) {
                    const int w = SSL_write(ssl, request.data() + sent,
                                            int(std::min<std::size_t>(16384, request.size() - sent)));
                    if (w > 0) {
                        sent += std::size_t(w);
                        continue;
                    }
                }
                // Waits for input, and also for room to write while the head is unsent, so the
                // loop neither spins nor sleeps past the server's answer.
                pollfd p{fd, short(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
                ::poll(&p, 1, 50);
            }
        }
        ERR_clear_error();
        SSL_free(ssl);
        ::close(fd);
        // The status line, or empty when nothing arrived; a connection counts as early only when
        // the status is 431 and sent is still short of the whole head.
        const std::string status = answer.substr(0, answer.find("\r\n"));
        ++statuses[status.empty() ? "(no answer)" : status];
        mostSent = std::max(mostSent, sent);
        early += status.rfind("HTTP/1.1 431", 0) == 0 && sent < request.size();
    }
    // A second for the server to release what it held for the closed connections before memory is
    // read again.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after = residentKib(server.pid());
    line("flood: 431 before the request was sent whole", QStringLiteral("%1 of 100").arg(early), "100",
         early == 100);
    for (const auto& [status, n] : statuses)
        std::printf("    %d x %s (most sent before the answer: %zu KiB)\n", n, status.c_str(),
                    mostSent / 1024);
    line("flood: server memory growth",
         QStringLiteral("%1 MB (%2 -> %3 MB)")
             .arg(double(after - before) / 1024, 0, 'f', 1)
             .arg(double(before) / 1024, 0, 'f', 1)
             .arg(double(after) / 1024, 0, 'f', 1),
         "<= 10 MB", after - before <= 10 * 1024);
}

// Four threads keep inserting candidates through the dataset client and record, for each ticket
// number, whether ApplyUpdates reported success. Meanwhile this thread sends SIGTERM and SIGKILL
// in turn, three of each, and restarts the server after each signal. Afterwards the database is
// read directly and compared with the recorded outcomes.
void restart()
{
    TestServer server(tlsServer());
    if (!server.start()) {
        std::fprintf(stderr, "bench_hostile: the server did not start\n");
        return;
    }
    enum class Outcome
    {
        Applied,
        ReportedFailed
    };
    std::mutex mutex;
    std::map<QString, Outcome> outcomes;
    std::atomic<bool> stop = false;

    auto registrations = [&](int client) {
        auto connection = clientConnection(server);
        TDSProviderConnection provider;
        provider.ServerClassName = QStringLiteral("TServerMethods1");
        provider.SQLConnection = connection.get();
        TClientDataSet dataSet;
        dataSet.ProviderName = QStringLiteral("DataSetProvider1");
        dataSet.RemoteServer = &provider;
        // A dataset closed after a failed apply is reopened at the top of the loop; when reopening
        // throws, n is stepped back so that no ticket number is skipped.
        for (int n = 0; !stop; ++n) {
            if (!dataSet.Active()) {
                try {
                    dataSet.Open();
                } catch (const Exception&) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    --n;
                    continue;
                }
            }
            // Ticket numbers are unique per client: "20", then the client number plus 10, then n
            // padded to 8 digits, so client 0's third insert is 201000000002.
            const QString kh = QStringLiteral("20%1%2").arg(client + 10).arg(n, 8, 10, QLatin1Char('0'));
            dataSet.Insert();
            dataSet.Fields(1)->SetText(kh);
            dataSet.Fields(3)->SetText(QStringLiteral("压力测试"));
            Outcome outcome = Outcome::ReportedFailed;
            try {
                // Zero errors from ApplyUpdates counts as applied; a nonzero count or a thrown
                // Exception leaves the outcome ReportedFailed.
                outcome = dataSet.ApplyUpdates(0) == 0 ? Outcome::Applied : Outcome::ReportedFailed;
            } catch (const Exception&) {
                // The candidate is told it failed; this bench then starts afresh.
                dataSet.Close();
            }
            std::lock_guard lock(mutex);
            outcomes[kh] = outcome;
        }
    };
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
        clients.emplace_back(registrations, i);

    int terms = 0, kills = 0;
    // Rounds 0, 2 and 4 send SIGTERM and wait up to 15 s for the exit; rounds 1, 3 and 5 kill at
    // once. Each round comes 2.5 s into registrations, and the server is started again
    // immediately.
    for (int round = 0; round < 6; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        if (round % 2 == 0) {
            ::kill(pid_t(server.pid()), SIGTERM);
            server.waitForExit(15000);
            ++terms;
        } else {
            server.kill();
            ++kills;
        }
        if (!server.start()) {
            std::fprintf(stderr, "bench_hostile: the server did not come back\n");
            break;
        }
    }
    // Two more seconds of registrations against the last restarted server before the clients stop.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (auto& t : clients)
        t.join();
    server.stop();

    std::set<QString> stored;
    std::map<QString, int> appliedAudits;
    sqlite3* db = nullptr;
    sqlite3_open_v2(server.databasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    // Runs a query and hands the first column of each result row to visit.
    auto each = [db](const char* sql, const std::function<void(const char*)>& visit) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            visit(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    };
    each("SELECT KH FROM candidates", [&](const char* kh) { stored.insert(QString::fromUtf8(kh)); });
    // An insert audited as applied more than once for the same ticket number counts as applied
    // twice.
    each("SELECT kh FROM audit WHERE action = 'insert' AND result = 'applied'",
         [&](const char* kh) { ++appliedAudits[QString::fromUtf8(kh)]; });
    sqlite3_close(db);

    int applied = 0, committedReportedFailed = 0, acknowledgedLost = 0, failedNotCommitted = 0,
        duplicates = 0;
    // Applied but absent from candidates is an acknowledged loss; reported failed but present is
    // committed yet reported failed; reported failed and absent appears only in the summary line.
    for (const auto& [kh, outcome] : outcomes) {
        const bool committed = stored.count(kh) > 0;
        if (outcome == Outcome::Applied) {
            ++applied;
            acknowledgedLost += !committed;
        } else {
            committedReportedFailed += committed;
            failedNotCommitted += !committed;
        }
    }
    for (const auto& [kh, n] : appliedAudits)
        duplicates += n > 1;
    std::printf(
        "    (%zu registrations through %d SIGTERM and %d SIGKILL: %d applied, %d reported failed and not "
        "committed)\n",
        outcomes.size(), terms, kills, applied, failedNotCommitted);
    line("restart: committed but reported failed", QString::number(committedReportedFailed), "0",
         committedReportedFailed == 0);
    line("restart: acknowledged but lost", QString::number(acknowledgedLost), "0", acknowledgedLost == 0);
    line("restart: applied twice", QString::number(duplicates), "0", duplicates == 0);
}
} // namespace

// One guesser: a kept TLS connection from its address, sending wrong accounts one after another.
struct Guesser : Peer
{
    std::string address;
    std::string user;

    // The answer's status, or 0 when the connection went (it is opened again next time).
    int guess(quint16 port, int attempt)
    {
        if (fd < 0) {
            fd = connectFrom(address, port, false);
            if (fd < 0)
                return 0;
            ssl = SSL_new(clientContext());
            SSL_set_fd(ssl, fd);
            if (SSL_connect(ssl) != 1) {
                ERR_clear_error();
                close();
                return 0;
            }
        }
        // The password is "guess " followed by the attempt number, so it differs each try; the
        // whole user:password pair is Base64-encoded as Basic authorization requires.
        const std::string credentials = user + ":guess " + std::to_string(attempt);
        const std::string request =
            "GET /datasnap/staff/account HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
            QByteArray::fromStdString(credentials).toBase64().toStdString() + "\r\n\r\n";
        if (SSL_write(ssl, request.data(), int(request.size())) <= 0) {
            ERR_clear_error();
            close();
            return 0;
        }
        std::string got;
        char buffer[4096];
        // Reads until the head is complete and as much body has arrived as Content-Length says; a
        // head without Content-Length is taken to have no body.
        while (true) {
            const std::size_t end = got.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::size_t at = got.find("Content-Length: ");
                // 16 is the length of "Content-Length: "; stoul reads the digits and stops at the
                // line end.
                const std::size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
                if (got.size() >= end + 4 + length)
                    break;
            }
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) {
                ERR_clear_error();
                close();
                return 0;
            }
            got.append(buffer, std::size_t(n));
        }
        // The status code starts at offset 9, just after "HTTP/1.1 ".
        const int status = std::atoi(got.c_str() + 9);
        // When the server asks to close, this connection ends and the next guess opens a new one.
        if (got.find("Connection: close") != std::string::npos)
            close();
        return status;
    }
};

// The middle value of a sorted copy; for an even count, the upper of the two middles, and 0 when
// there are no values.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void guessing()
{
    TestServer attacked(tlsServer());
    TestServer quiet(tlsServer());
    if (!attacked.addStaff(QStringLiteral("张老师"), QStringLiteral("staff password 一二三")) ||
        !attacked.start() || !quiet.start()) {
        std::fprintf(stderr, "bench_hostile: the servers did not start\n");
        return;
    }
    const auto endpointOf = [](const TestServer& server) {
        return HttpTransport::Endpoint{
            server.host().toStdString(),       server.port(), server.user().toStdString(),
            server.password().toStdString(),   true,          {},
            server.fingerprint().toStdString()};
    };
    HttpTransport attackedClient(endpointOf(attacked));
    HttpTransport quietClient(endpointOf(quiet));
    // Both known to their servers before the guessing starts, as a client that has just opened.
    attackedClient.get(Rows);
    quietClient.get(Rows);

    std::atomic<bool> stop = false;
    std::mutex counted;
    std::map<int, int> statuses;
    std::vector<std::thread> guessers;
    for (int i = 0; i < 100; ++i) {
        guessers.emplace_back([&, i] {
            Guesser g;
            g.address = "127.0.0." + std::to_string(2 + i / 2);
            // Odd-numbered threads guess with the real staff name, even-numbered ones with a name
            // of their own, "nobody<i>".
            g.user = i % 2 ? std::string("张老师") : "nobody" + std::to_string(i);
            std::map<int, int> mine;
            // Statuses are counted per thread and merged under the lock only once at the end, so
            // guessing never waits on the other threads.
            for (int n = 0; !stop; ++n)
                ++mine[g.guess(attacked.port(), n)];
            g.close();
            std::lock_guard lock(counted);
            for (const auto& [status, count] : mine)
                statuses[status] += count;
        });
    }
    std::vector<double> underAttack, reference;
    int failed = 0;
    // Times one fetch, counting a non-200 answer or a thrown Exception as failed; both clients add
    // to the same failed counter.
    const auto fetch = [&failed](HttpTransport& client) {
        const auto started = Clock::now();
        try {
            if (client.get(Rows).status != 200)
                ++failed;
        } catch (const Exception&) {
            ++failed;
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    };
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
        underAttack.push_back(fetch(attackedClient));
        reference.push_back(fetch(quietClient));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    stop = true;
    for (std::thread& t : guessers)
        t.join();
    // The loop runs at least once in its 20 s, so underAttack is not empty here.
    const double slowest = *std::max_element(underAttack.begin(), underAttack.end());
    // The quiet median is held to at least 0.001 ms so that the division stays finite.
    const double ratio = median(underAttack) / std::max(0.001, median(reference));
    line("guessing: median fetch, attacked/quiet",
         QStringLiteral("%1/%2 ms = %3")
             .arg(median(underAttack), 0, 'f', 1)
             .arg(median(reference), 0, 'f', 1)
             .arg(ratio, 0, 'f', 2),
         "<= 10", ratio <= 10);
    line("guessing: slowest fetch of the attacked server",
         QStringLiteral("%1 ms, %2 failed").arg(slowest, 0, 'f', 0).arg(failed), "<= 100 ms",
         slowest <= 100 && failed == 0);
    std::printf("    (the quiet server's slowest: %.0f ms)\n",
                *std::max_element(reference.begin(), reference.end()));
    QStringList answered;
    for (const auto& [status, count] : statuses)
        answered << QStringLiteral("%1 × %2").arg(count).arg(status == 0 ? QStringLiteral("closed")
                                                                         : QString::number(status));
    std::printf("    (%zu fetches each; the guesses were answered: %s)\n", underAttack.size(),
                qPrintable(answered.join(QStringLiteral(", "))));
}

// Runs the parts named on the command line, in that order, or all four when none is named; an
// unknown name is reported and skipped.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Ignores SIGPIPE, so a write to a socket the server has closed returns an error instead of
    // ending the bench.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList which = app.arguments().mid(1);
    if (which.isEmpty())
        which = {QStringLiteral("hostile"), QStringLiteral("flood"), QStringLiteral("restart"),
                 QStringLiteral("guessing")};
    std::printf("%-44s %-28s %-10s %s\n", "figure", "value", "target", "met|missed");
    for (const QString& part : which) {
        if (part == QLatin1String("hostile"))
            hostile();
        else if (part == QLatin1String("flood"))
            flood();
        else if (part == QLatin1String("restart"))
            restart();
        else if (part == QLatin1String("guessing"))
            guessing();
        else
            std::fprintf(stderr, "bench_hostile: unknown part %s\n", qPrintable(part));
    }
    return 0;
}
