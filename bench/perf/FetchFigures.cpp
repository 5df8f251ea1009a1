/*
 * Measures three figures of the row fetch, each beside a reference taken in the same run: p99
 * latency under wrk load beside nginx serving the identical plain body, a spawned client's Open
 * beside the sqlite3 shell reading the candidates table, and the zstd body size beside the plain
 * one. Each method builds a Figure with its name, unit and target ratio. It sets `skipped` and
 * returns early when a precondition fails, and otherwise fills `ours` and `reference`. The server
 * must already be started. Timed runs alternate ours and the reference so that drift over the run
 * reaches both sides alike.
 */
#include "bench/perf/FetchFigures.h"

#include "bench/perf/BenchClient.h"
#include "bench/perf/BenchServer.h"
#include "bench/perf/NginxServer.h"
#include "bench/perf/Wrk.h"
#include "tests/util/DieWithTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

namespace {
// Both wrk runs use the same load so their p99 values can be compared; the figure's name repeats
// the 32.
constexpr int Connections = 32;
constexpr int LoadSeconds = 8;
} // namespace

Figure FetchFigures::loadedLatency(const BenchServer& server, int rounds)
{
    Figure f{QStringLiteral("p99 of the cached fetch, 32 connections, plain"), QStringLiteral("ms")};
    // With atMost left true, a target of 1 means our p99 may be no worse than nginx's.
    f.target = 1;
    // What a client that does not ask for zstd gets: the bytes nginx serves too.
    const BenchServer::Answer plain = server.fetchRows(false);
    // Without a 200 there is no body to hand nginx, so the figure is skipped rather than comparing
    // against an empty file.
    if (plain.status != 200) {
        f.skipped = QStringLiteral("the table could not be fetched");
        return f;
    }
    NginxServer nginx;
    QString error;
    // nginx gets the server's own certificate and key and the plain body at the same path, so both
    // sides answer the same path with the same bytes over TLS.
    if (!nginx.start(server.server().certificatePath(), server.privateKeyPath(), BenchServer::rowsPath(),
                     QByteArray::fromStdString(plain.body), &error)) {
        f.skipped = error;
        return f;
    }
    const QString ours = QStringLiteral("https://%1:%2%3")
                             .arg(server.server().host())
                             .arg(server.server().port())
                             .arg(BenchServer::rowsPath());
    const QString reference =
        QStringLiteral("https://127.0.0.1:%1%2").arg(nginx.port()).arg(BenchServer::rowsPath());
    // The same Authorization header goes to nginx too; its config does not check it, but both
    // request streams stay the same size.
    const std::string authorization = server.basicAuthorization();
    // interleave alternates the two wrk runs and stops at the first error, which then becomes the
    // skip reason.
    return Figure::interleave(
        f, rounds, [&](QString* e) { return Wrk::p99Ms(ours, authorization, Connections, LoadSeconds, e); },
        [&](QString* e) { return Wrk::p99Ms(reference, authorization, Connections, LoadSeconds, e); });
}

Figure FetchFigures::openAfterWrite(const BenchServer& server, int rounds)
{
    const int rows = server.rows();
    // Builds the size label, for example 2000000 gives "2M", 100000 gives "100k" and 12345 stays
    // "12345".
    const QString size = rows % 1000000 == 0 ? QStringLiteral("%1M").arg(rows / 1000000)
                         : rows % 1000 == 0  ? QStringLiteral("%1k").arg(rows / 1000)
                                             : QString::number(rows);
    Figure f{QStringLiteral("Open of %1 rows, first fetch after a write").arg(size), QStringLiteral("ms")};
    // The client's Open may take at most half the time sqlite3 needs to read the same rows.
    f.target = 0.5;
    QProcess child;
    // When the child cannot be started, the QProcess is left unused and the figure is skipped.
    if (!BenchClient::start(child, QStringLiteral("--open"),
                            BenchClient::handOver(server.endpoint(), 5000000, 0))) {
        f.skipped = QStringLiteral("the client did not start");
        return f;
    }
    // Sends one "open" command and waits up to 120 s for a reply line; only a reply of exactly two
    // space-separated fields counts, and its first field is taken as milliseconds, anything else
    // gives -1.
    const auto openOnce = [&child]() -> double {
        child.write("open\n");
        const QList<QByteArray> answer = BenchClient::readLine(child, 120000).split(' ');
        return answer.size() == 2 ? answer[0].toDouble() : -1;
    };
    // Times the whole sqlite3 process, start-up included, with its output discarded; a timeout or
    // a nonzero exit gives -1.
    const auto sqliteOnce = [&server]() -> double {
        QProcess sqlite;
        sqlite.setStandardOutputFile(QProcess::nullDevice());
        dieWithTest(sqlite);
        QElapsedTimer timer;
        timer.start();
        sqlite.start(QStringLiteral("sqlite3"),
                     {server.server().databasePath(), QStringLiteral("SELECT * FROM candidates")});
        if (!sqlite.waitForFinished(120000) || sqlite.exitCode() != 0)
            return -1;
        return double(timer.nsecsElapsed()) / 1e6;
    };
    // Warm-up of both, as a client that has started once finds the caches.
    openOnce();
    // Both warm-up results are discarded.
    sqliteOnce();
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        for (int k = 0; k < 2; ++k) {
            // Round 0 runs Open then sqlite3, round 1 runs sqlite3 then Open, and so on, so
            // neither side always goes first.
            if ((i + k) % 2 == 0)
                a.push_back(openOnce());
            else
                b.push_back(sqliteOnce());
        }
    }
    // Closing the child's input ends the command stream; the wait gives it up to 10 s before the
    // QProcess goes out of scope.
    child.closeWriteChannel();
    child.waitForFinished(10000);
    // A single -1 on either side skips the figure rather than letting a failed sample pull a
    // median down.
    if (std::count(a.begin(), a.end(), -1) || std::count(b.begin(), b.end(), -1)) {
        f.skipped = QStringLiteral("an open or a read failed");
        return f;
    }
    f.ours = median(a);
    f.reference = median(b);
    return f;
}

Figure FetchFigures::wireBytes(const BenchServer& server)
{
    Figure f{QStringLiteral("bytes on the wire per Open, 100k rows, against plain"), QStringLiteral("MB")};
    // The zstd body may be at most 30% of the plain one.
    f.target = 0.3;
    const BenchServer::Answer compressed = server.fetchRows(true);
    const BenchServer::Answer plain = server.fetchRows(false);
    if (compressed.status != 200 || plain.status != 200) {
        f.skipped = QStringLiteral("the table could not be fetched");
        return f;
    }
    // Sizes are of the bodies as they came over the wire, in decimal megabytes, so 1,500,000 bytes
    // gives 1.5.
    f.ours = double(compressed.body.size()) / 1e6;
    f.reference = double(plain.body.size()) / 1e6;
    return f;
}
