// The client's and the server's figures, each beside a real program doing the same work in the same
// run, interleaved, over TLS as deployed. One line per figure:
//   figure  ours  reference  ratio  target  met|missed
//
//   bench_perf [--rounds N] [startup memory latency open open-10k open-1m bytes sqlite postgresql
//               web-pages web-sqlite web-postgresql preview import xlsx staff]
//
// The PostgreSQL figures need the throwaway cluster, durable for figures that count:
//   TALENTREG_PG_DURABLE=1 scripts/with-postgres.sh build/bench/perf/bench_perf postgresql
// The tools it runs: Xvfb, xauth, sqlite3, psql, python3, nginx and wrk (scripts/install-deps.sh --bench).
#include "bench/perf/BenchClient.h"
#include "bench/perf/BenchServer.h"
#include "bench/perf/FetchFigures.h"
#include "bench/perf/Figure.h"
#include "bench/perf/ImportFigures.h"
#include "bench/perf/RegistrationFigures.h"
#include "bench/perf/StartupFigures.h"
#include "bench/perf/WebFigures.h"
#include "bench/perf/XvfbDisplay.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace {
// Candidate counts of the benchmark tables: open-10k uses the small one, open, memory, bytes and
// the bulk figures the large one, and open-1m the huge one.
constexpr int SmallTable = 10000;
constexpr int LargeTable = 100000;
constexpr int HugeTable = 1000000;
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // These child modes are checked before --rounds, so they only work as the first argument.
    if (args.value(0) == QLatin1String("--register"))
        return BenchClient::runRegistrations();
    if (args.value(0) == QLatin1String("--open"))
        return BenchClient::runOpens();

    int rounds = 5;
    // --rounds is only recognised first; a value below 1 or not a number gives 1, e.g. --rounds 0
    // runs one round.
    if (args.value(0) == QLatin1String("--rounds")) {
        rounds = std::max(1, args.value(1).toInt());
        args = args.mid(2);
    }
    const QStringList all = {QStringLiteral("startup"),    QStringLiteral("memory"),
                             QStringLiteral("latency"),    QStringLiteral("open"),
                             QStringLiteral("open-10k"),   QStringLiteral("open-1m"),
                             QStringLiteral("bytes"),      QStringLiteral("sqlite"),
                             QStringLiteral("postgresql"), QStringLiteral("web-pages"),
                             QStringLiteral("web-sqlite"), QStringLiteral("web-postgresql"),
                             QStringLiteral("preview"),    QStringLiteral("import"),
                             QStringLiteral("xlsx"),       QStringLiteral("staff")};
    // With no names every figure runs; any unknown name exits with status 2 before any server or
    // display is started.
    const QStringList wanted = args.isEmpty() ? all : args;
    for (const QString& name : wanted) {
        if (!all.contains(name)) {
            std::fprintf(stderr, "bench_perf: unknown figure %s (%s)\n", qPrintable(name),
                         qPrintable(all.join(QLatin1Char(' '))));
            return 2;
        }
    }
    const auto want = [&wanted](const char* name) { return wanted.contains(QLatin1String(name)); };

    Figure::printHeader();
    QString error;
    std::unique_ptr<XvfbDisplay> display;
    // One Xvfb display is shared by startup, memory and staff, the figures that show windows.
    if (want("startup") || want("memory") || want("staff")) {
        display = std::make_unique<XvfbDisplay>();
        if (!display->start(&error)) {
            std::fprintf(stderr, "bench_perf: %s\n", qPrintable(error));
            return 1;
        }
    }
    // The small server is shared by startup and latency, and the large one by memory, open and
    // bytes; each is started only if one of its figures is wanted.
    std::unique_ptr<BenchServer> small;
    if (want("startup") || want("latency")) {
        small = std::make_unique<BenchServer>(SmallTable);
        if (!small->start(&error)) {
            std::fprintf(stderr, "bench_perf: %s\n", qPrintable(error));
            return 1;
        }
    }
    std::unique_ptr<BenchServer> large;
    if (want("memory") || want("open") || want("bytes")) {
        large = std::make_unique<BenchServer>(LargeTable);
        if (!large->start(&error)) {
            std::fprintf(stderr, "bench_perf: %s\n", qPrintable(error));
            return 1;
        }
    }
    if (want("startup"))
        StartupFigures::startup(*display, *small, 2 * rounds).print();
    if (want("memory"))
        StartupFigures::memory(*display, *large, rounds).print();
    if (want("latency"))
        FetchFigures::loadedLatency(*small, std::max(1, rounds / 2)).print();
    if (want("open-10k")) {
        // open-10k and open-1m build their own tables inside their blocks, so the servers live
        // only as long as their figures.
        BenchServer table(SmallTable);
        if (!table.start(&error)) {
            std::fprintf(stderr, "bench_perf: %s\n", qPrintable(error));
            return 1;
        }
        FetchFigures::openAfterWrite(table, 2 * rounds).print();
    }
    if (want("open"))
        FetchFigures::openAfterWrite(*large, 2 * rounds).print();
    if (want("open-1m")) {
        BenchServer table(HugeTable);
        if (!table.start(&error)) {
            std::fprintf(stderr, "bench_perf: %s\n", qPrintable(error));
            return 1;
        }
        // The million-row table gets the plain number of rounds rather than twice it.
        FetchFigures::openAfterWrite(table, rounds).print();
    }
    if (want("bytes"))
        FetchFigures::wireBytes(*large).print();
    if (want("sqlite"))
        RegistrationFigures::sqlite(rounds).print();
    if (want("postgresql")) {
        // Six figures: 16, 64 and 256 clients, each against 1 and then 2 servers.
        for (const int servers : {1, 2}) {
            for (const int clients : {16, 64, 256})
                RegistrationFigures::postgres(rounds, clients, servers).print();
        }
    }
    if (want("web-pages")) {
        // rounds / 2 + 1 alternating pairs, e.g. 5 rounds gives 3.
        for (const Figure& f : WebFigures::pages(std::max(1, rounds / 2 + 1)))
            f.print();
    }
    if (want("web-sqlite"))
        RegistrationFigures::webSqlite(rounds).print();
    if (want("web-postgresql"))
        RegistrationFigures::webPostgres(rounds).print();
    if (want("preview")) {
        ImportFigures::previewWait(false, rounds).print();
        ImportFigures::previewWait(true, rounds).print();
    }
    // One large server with a staff account serves import, xlsx and staff; when it fails with an
    // empty error, the missing staff account is the reason given.
    if (want("import") || want("xlsx") || want("staff")) {
        // The staff's bulk work on a table of the size the figures are named after.
        BenchServer bulk(LargeTable);
        if (!bulk.start(&error) || !ImportFigures::addStaff(bulk)) {
            std::fprintf(stderr, "bench_perf: %s\n",
                         qPrintable(error.isEmpty() ? QStringLiteral("no staff account") : error));
            return 1;
        }
        if (want("import")) {
            for (const Figure& f : ImportFigures::import(bulk, rounds))
                f.print();
        }
        if (want("xlsx"))
            ImportFigures::xlsxExport(bulk, rounds).print();
        // display was started above whenever staff is wanted, so it is not null here.
        if (want("staff"))
            ImportFigures::staffList(bulk, display->environment(), rounds).print();
    }
    return 0;
}
