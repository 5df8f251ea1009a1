// The web front at a city's scale: the last-hour rush through nginx to 1, 2 and 4 servers on one
// durable PostgreSQL (scripts/web-cluster.sh, the configuration docs/administration.md gives), beside
// PostgreSQL's own figure for the same writes from as many clients; and the load generator itself.
//
//   bench_web rush [--rounds R] [--candidates N] [--servers 1,2,4] [--rate-from A] [--rate-to B]
//                  [--profile DIR]
//   bench_web load --port P --ca FILE [--host NAME] [--candidates N --rate-from A --rate-to B]
//                  [--browsers B --each K] [--first SERIAL] [--register-only] [--max-in-flight C]
//                  [--threads T] [--time-limit S] [--tickets]
//   bench_web tickets [--rounds R] [--candidates N] [--servers 1,2,4] [--rate-from A] [--rate-to B]
//                     [--max-renders M]
//
// rush prints, per configuration and round, registrations/s sustained (the best 10 s of completed
// journeys), p50/p99 per page, errors and the CPU seconds each part used per registration; then
// the medians, the ratio 4 servers / 1 server and PostgreSQL's ratio for the same writes from 4x the
// clients (pgbench). --profile records the servers and PostgreSQL with perf in the last round.
//
// tickets is the first print morning: the candidates registered first, then arriving at a rising
// rate to sign in and download their ticket PDF, through nginx to 1, 2 and 4 servers; per
// configuration tickets/s sustained, p50/p99 of the download, the downloads answered 503 with
// Retry-After (web/maxRenders at once per server) and how many of those tickets came later.
#include "bench/perf/Figure.h"
#include "bench/web/ProcessCpu.h"
#include "bench/web/WebCluster.h"
#include "bench/web/WebLoad.h"
#include "tests/util/DieWithTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>

namespace {
QString option(const QStringList& args, const QString& name, const QString& fallback = {})
{
    // Looks for the flag and returns the word after it. A flag that is absent, or that is the last
    // word with nothing after it, gives the fallback. The word after is taken as it stands, even
    // when it is another flag.
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

// Runs in the child process that runLoad starts from this same executable. The lines it prints,
// each beginning "load: ", are the only channel back to the parent, so their word order must stay
// as runLoad splits them.
int load(const QStringList& args)
{
    WebLoad::Options o;
    // A missing or unparsable port reads as 0, and the check below rejects that.
    o.port = quint16(option(args, QStringLiteral("--port")).toUInt());
    o.caFile = option(args, QStringLiteral("--ca")).toStdString();
    o.host = option(args, QStringLiteral("--host"), QStringLiteral("127.0.0.1")).toStdString();
    o.candidates = option(args, QStringLiteral("--candidates"), QStringLiteral("0")).toInt();
    o.rateFrom = option(args, QStringLiteral("--rate-from"), QStringLiteral("10")).toDouble();
    o.rateTo = option(args, QStringLiteral("--rate-to"), QStringLiteral("200")).toDouble();
    o.browsers = option(args, QStringLiteral("--browsers"), QStringLiteral("0")).toInt();
    o.each = option(args, QStringLiteral("--each"), QStringLiteral("0")).toInt();
    o.firstSerial = option(args, QStringLiteral("--first"), QStringLiteral("1")).toInt();
    o.maxInFlight = option(args, QStringLiteral("--max-in-flight"), QStringLiteral("1000")).toInt();
    o.threads = option(args, QStringLiteral("--threads"), QStringLiteral("2")).toInt();
    o.timeLimitSeconds = option(args, QStringLiteral("--time-limit"), QStringLiteral("600")).toDouble();
    // Presence-only flags: --register-only stops each journey at submit, and --tickets switches to
    // the two-phase ticket run.
    o.signIn = !args.contains(QStringLiteral("--register-only"));
    o.tickets = args.contains(QStringLiteral("--tickets"));
    // One of the two loop shapes must be given: open loop with candidates > 0, or closed loop with
    // both browsers and each > 0. Rates are checked even in closed loop, where the defaults 10 and
    // 200 satisfy them.
    if (!o.port || o.caFile.empty() || (o.candidates <= 0 && (o.browsers <= 0 || o.each <= 0)) ||
        o.rateFrom <= 0 || o.rateTo <= 0 || o.maxInFlight < 1 || o.threads < 1 || o.firstSerial < 1) {
        std::fprintf(stderr,
                     "bench_web load: needs --port, --ca and --candidates N or --browsers B --each K\n");
        return 2;
    }
    // Blocks until every journey has ended or the time limit is reached.
    const WebLoad::Result r = WebLoad::run(o);
    // runLoad reads words 2, 4, 6 and 8 of this line (seconds, registered, journeys, peak in
    // flight). queued-seconds at word 10 is printed for a person only.
    std::printf("load: seconds %.3f registered %d journeys %d peak-in-flight %d queued-seconds %.1f\n",
                r.seconds, r.registered, r.journeys, r.peakInFlight, r.queuedSeconds);
    // Best 10-second window of completed journeys. rush and tickets print this as their per-second
    // throughput.
    std::printf("load: sustained %.1f\n", r.sustained(10));
    // Served is the sum of the per-second completions. In a ticket run those count the downloads
    // that ended well, not the registrations.
    if (o.tickets)
        std::printf("load: tickets registration-seconds %.3f busy %d served-after-busy %d served %d\n",
                    r.registrationSeconds, r.busy, r.servedAfterBusy,
                    std::accumulate(r.completions.begin(), r.completions.end(), 0));
    // One line per page: name, count, p50, p99. The name is a single word, because runLoad splits
    // on spaces and takes word 2 as the name and words 4 and 5 as the latencies.
    for (const auto& p : r.pages)
        std::printf("load: page %s %d %.2f %.2f\n", p.page.c_str(), p.count, p.p50Ms, p.p99Ms);
    // Count first, then the error text. runLoad adds the count to its total and keeps the rest of
    // the line.
    for (const auto& [what, n] : r.errors)
        std::printf("load: error %d %s\n", n, what.c_str());
    // Walks to the longer of the two per-second series and prints 0 where the shorter one has
    // ended. runLoad ignores these lines; they are for someone reading the output.
    for (std::size_t s = 0; s < std::max(r.arrivals.size(), r.completions.size()); ++s)
        std::printf("load: second %zu %d %d\n", s, s < r.arrivals.size() ? r.arrivals[s] : 0,
                    s < r.completions.size() ? r.completions[s] : 0);
    // Flushed before returning so the parent, which reads stdout only once the child has exited,
    // gets every line.
    std::fflush(stdout);
    return 0;
}

// What one run of the generator said.
struct Run
{
    // Wall-clock seconds of the generator's whole run, as it reported them.
    double seconds = 0;
    int registered = 0;
    // Parsed from the generator's "sustained" line: best 10 s window, per second.
    double sustained = 0;
    // Sum of the counts of every error line. errorLines keeps each line without its "load: error "
    // prefix.
    int errors = 0;
    QStringList errorLines;
    // Keyed by page name; pageOrder keeps the order the generator printed them, for the report.
    std::map<QString, std::pair<double, double>> pages; // p50, p99
    QStringList pageOrder;
    // CPU seconds used during the run by each part. Dividing by registered gives the
    // per-registration figures.
    double generatorCpu = 0, serverCpu = 0, nginxCpu = 0, postgresCpu = 0;
    // Most server sessions seen in any one sample of pg_stat_activity.
    int postgresConnections = 0;
    int peakInFlight = 0;
    // Counts per wait event or state over all samples. samples is how many times pg_stat_activity
    // was polled.
    std::map<QString, int> waits; // what the servers' database sessions were found doing
    int samples = 0;
    int journeys = 0;
    double registrationSeconds = 0;
    // From the generator's tickets line: busy downloads answered 503, those later served after
    // waiting, and all served tickets.
    int busy = 0, servedAfterBusy = 0, served = 0;
};

// User plus system CPU of children that have ended and been waited for. The difference taken after
// the generator exits therefore covers the generator and every psql probe run meanwhile.
double childrenCpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    // Seconds and microseconds are added separately, then the microseconds are scaled. For
    // example, 3 s + 2 s and 400000 + 700000 µs give 5 + 1.1 = 6.1 s.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs one statement and returns its rows, one per line. -X skips the user's psqlrc, -A and -t
// drop alignment and headers, and -q suppresses other notices.
QString psql(const QString& connection, const QString& sql)
{
    QProcess p;
    dieWithTest(p);
    p.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                                     QStringLiteral("-t"), connection, QStringLiteral("-c"), sql});
    // Waits up to 60 s. Whatever stdout holds by then is returned; an empty string means no rows.
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Measures one generator run against a started cluster. It takes CPU snapshots, starts the
// generator, polls PostgreSQL until the generator ends, then takes the CPU deltas and parses the
// generator's output. It returns false and sets error if the generator is still running or exited
// non-zero.
bool runLoad(const WebCluster& cluster, const QStringList& extra, Run& run, QString* error)
{
    const std::vector<qint64> servers = cluster.serverPids();
    // Snapshots are taken before the generator starts, so each delta below covers the whole load.
    // Index 3 is this process's children total.
    const auto before =
        std::make_tuple(ProcessCpu::snapshot(servers), ProcessCpu::snapshot({cluster.nginxPid()}),
                        ProcessCpu::snapshot({cluster.postgresPid()}), childrenCpu());
    QProcess gen;
    dieWithTest(gen);
    // The generator's stderr goes straight to ours, while its stdout stays captured for parsing
    // below.
    gen.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this same binary with the "load" subcommand. --host localhost is the name the
    // certificate is checked against; the connect address stays at the generator's default.
    gen.start(QCoreApplication::applicationFilePath(),
              QStringList{QStringLiteral("load"), QStringLiteral("--port"), QString::number(cluster.port()),
                          QStringLiteral("--ca"), cluster.certificate(), QStringLiteral("--host"),
                          QStringLiteral("localhost")} +
                  extra);
    // While the load runs, what the servers' database sessions are doing, twice a second: the
    // database's side of the profile (waiting for a lock, for the WAL to be flushed, for the
    // server's next statement).
    QElapsedTimer sampling;
    sampling.start();
    // Each pass waits up to 500 ms for the generator, then takes one sample. Sampling stops after
    // 900 s even if the generator is still running, and the check below then reports a failure.
    while (!gen.waitForFinished(500) && sampling.elapsed() < 900000) {
        // A session that is not waiting has a null wait event, so the concatenation is null and
        // its state (such as active or idle) is counted instead. Only sessions whose
        // application_name is talentreg-server are included.
        const QString rows =
            psql(cluster.connection(),
                 QStringLiteral("SELECT coalesce(wait_event_type || ':' || wait_event, state) FROM "
                                "pg_stat_activity WHERE application_name = 'talentreg-server'"));
        const QStringList states = rows.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The widest sample is taken as the number of connections the servers held. rush divides
        // it by the server count to size pgbench.
        run.postgresConnections = std::max(run.postgresConnections, int(states.size()));
        for (const QString& state : states)
            ++run.waits[state];
        ++run.samples;
    }
    // A generator still running after the sampling cap is treated the same as one that failed.
    if (gen.state() != QProcess::NotRunning || gen.exitCode() != 0) {
        *error = QStringLiteral("the load generator failed");
        return false;
    }
    // Children CPU grows only as children are reaped, so this delta is read after the generator
    // has finished.
    run.generatorCpu = childrenCpu() - std::get<3>(before);
    run.serverCpu = ProcessCpu::used(std::get<0>(before), ProcessCpu::snapshot(servers));
    run.nginxCpu = ProcessCpu::used(std::get<1>(before), ProcessCpu::snapshot({cluster.nginxPid()}));
    run.postgresCpu = ProcessCpu::used(std::get<2>(before), ProcessCpu::snapshot({cluster.postgresPid()}));
    // Each line is split on single spaces, and fields are read by fixed position to match what
    // load() prints. For example, "load: page ticket 500 120.00 900.00" gives name ticket, p50 120
    // and p99 900.
    const QString out = QString::fromUtf8(gen.readAllStandardOutput());
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char(' '));
        if (line.startsWith(QLatin1String("load: seconds"))) {
            run.seconds = f.value(2).toDouble();
            run.registered = f.value(4).toInt();
            run.journeys = f.value(6).toInt();
            run.peakInFlight = f.value(8).toInt();
        } else if (line.startsWith(QLatin1String("load: tickets"))) {
            // Field 3 follows the word registration-seconds, field 5 follows busy, 7 follows
            // served-after-busy and 9 follows served.
            run.registrationSeconds = f.value(3).toDouble();
            run.busy = f.value(5).toInt();
            run.servedAfterBusy = f.value(7).toInt();
            run.served = f.value(9).toInt();
        } else if (line.startsWith(QLatin1String("load: sustained"))) {
            run.sustained = f.value(2).toDouble();
        } else if (line.startsWith(QLatin1String("load: page"))) {
            // A page printed twice keeps the last figures in the map but appears twice in
            // pageOrder.
            run.pages[f.value(2)] = {f.value(4).toDouble(), f.value(5).toDouble()};
            run.pageOrder << f.value(2);
        } else if (line.startsWith(QLatin1String("load: error"))) {
            run.errors += f.value(2).toInt();
            // "load: error " is 12 characters, so what is kept is "count text".
            run.errorLines << line.mid(12);
        }
    }
    return true;
}

// The writes of one journey as the servers send them (PgCandidateStore): the submit's throttle,
// the registration itself, the sign-in's two counters and their forgiving. Each transaction queues
// on the state row first, as every write of the servers does.
const char* const RegistrationWrites = R"(\set n random(1, 1000000000000)
BEGIN;
SELECT 1 FROM talentreg_state FOR UPDATE;
SELECT failures, window_start_ms, blocked_until_ms FROM throttle WHERE key = 'r' || :client_id || '-' || :n;
INSERT INTO throttle (key, failures, window_start_ms, blocked_until_ms) VALUES ('r' || :client_id || '-' || :n, 1, 0, 0) ON CONFLICT (key) DO UPDATE SET failures = excluded.failures, window_start_ms = excluded.window_start_ms, blocked_until_ms = excluded.blocked_until_ms;
COMMIT;
BEGIN;
SELECT 1 FROM talentreg_state FOR UPDATE;
SELECT digest, answer FROM apply_keys WHERE key = 'k' || :client_id || '-' || :n;
INSERT INTO candidates (kh, sfz, studentname, school, tel, addr, zhuanye, sex) VALUES ('b' || :client_id || '-' || :n, '110105200301150011', '王子涵', '城南中学', '13800138000', '城关区人民路1号', '器乐        ', '男') ON CONFLICT ON CONSTRAINT candidates_kh_unique DO NOTHING RETURNING id \gset
INSERT INTO candidate_access (candidate_id, origin, code_hash, code_issued_at, code_issued_by, session_epoch) VALUES (:id, 'web', repeat('0', 64), '2018-06-01T12:00:00+08:00', 'web', 0);
INSERT INTO audit (at, utc_offset, source, action, kh, changes, result, reason, account) VALUES (now(), 28800, '127.0.0.1', 'insert', 'b' || :n, '{}', 'applied', '', 'web');
INSERT INTO apply_keys (key, digest, answer) VALUES ('k' || :client_id || '-' || :n, '', '{}');
COMMIT;
BEGIN;
SELECT 1 FROM talentreg_state FOR UPDATE;
SELECT failures, window_start_ms, blocked_until_ms FROM throttle WHERE key = 'a' || :client_id || '-' || :n;
SELECT failures, window_start_ms, blocked_until_ms FROM throttle WHERE key = 'h' || :client_id || '-' || :n;
INSERT INTO throttle (key, failures, window_start_ms, blocked_until_ms) VALUES ('a' || :client_id || '-' || :n, 1, 0, 0) ON CONFLICT (key) DO UPDATE SET failures = excluded.failures;
INSERT INTO throttle (key, failures, window_start_ms, blocked_until_ms) VALUES ('h' || :client_id || '-' || :n, 1, 0, 0) ON CONFLICT (key) DO UPDATE SET failures = excluded.failures;
COMMIT;
BEGIN;
SELECT 1 FROM talentreg_state FOR UPDATE;
SELECT failures, window_start_ms, blocked_until_ms FROM throttle WHERE key = 'a' || :client_id || '-' || :n;
SELECT failures, window_start_ms, blocked_until_ms FROM throttle WHERE key = 'h' || :client_id || '-' || :n;
INSERT INTO throttle (key, failures, window_start_ms, blocked_until_ms) VALUES ('a' || :client_id || '-' || :n, 0, 0, 0) ON CONFLICT (key) DO UPDATE SET failures = excluded.failures;
INSERT INTO throttle (key, failures, window_start_ms, blocked_until_ms) VALUES ('h' || :client_id || '-' || :n, 0, 0, 0) ON CONFLICT (key) DO UPDATE SET failures = excluded.failures;
COMMIT;
)";

// Runs the script for a fixed time and returns pgbench's transactions per second. It returns -1
// and sets error on timeout, non-zero exit or output without a tps figure.
double pgbenchTps(const QString& connection, const QString& script, int clients, int seconds, QString* error)
{
    QProcess p;
    dieWithTest(p);
    // Merged so that stderr is included in the error text when pgbench fails.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // -n skips pgbench's own vacuum of its standard tables, which the script does not use. Threads
    // are capped at 4: 20 clients give 4 threads, 3 clients give 3.
    p.start(QStringLiteral("pgbench"),
            {QStringLiteral("-n"), QStringLiteral("-f"), script, QStringLiteral("-c"),
             QString::number(clients), QStringLiteral("-j"), QString::number(std::min(clients, 4)),
             QStringLiteral("-T"), QString::number(seconds), QStringLiteral("-d"), connection});
    // Allows 60 s beyond the run for connecting and finishing.
    if (!p.waitForFinished((seconds + 60) * 1000) || p.exitCode() != 0) {
        *error = QStringLiteral("pgbench failed: %1").arg(QString::fromUtf8(p.readAll()));
        return -1;
    }
    const QString out = QString::fromUtf8(p.readAll());
    // Takes the first "tps = " figure in the output.
    const auto m = QRegularExpression(QStringLiteral("tps = ([0-9.]+)")).match(out);
    if (!m.hasMatch()) {
        *error = QStringLiteral("no tps in pgbench's output: %1").arg(out);
        return -1;
    }
    return m.captured(1).toDouble();
}

// Runs every server configuration for each round against a fresh cluster and prints one row per
// run. After the configuration listed first, it also measures pgbench on the same database. It
// then prints medians per configuration, with columns in ascending server count because runs is a
// map.
int rush(const QStringList& args)
{
    const int rounds = option(args, QStringLiteral("--rounds"), QStringLiteral("3")).toInt();
    const int candidates = option(args, QStringLiteral("--candidates"), QStringLiteral("20000")).toInt();
    const QString rateFrom = option(args, QStringLiteral("--rate-from"), QStringLiteral("20"));
    const QString rateTo = option(args, QStringLiteral("--rate-to"), QStringLiteral("400"));
    const QString profileDir = option(args, QStringLiteral("--profile"));
    std::vector<int> configurations;
    // "--servers 1,2,4" gives {1, 2, 4}. The first entry is the base for the pgbench runs and the
    // ratio, and the last is the other side of the ratio.
    for (const QString& n :
         option(args, QStringLiteral("--servers"), QStringLiteral("1,2,4")).split(QLatin1Char(',')))
        configurations.push_back(n.toInt());

    std::map<int, std::vector<Run>> runs;
    std::vector<double> pgOne, pgFour;
    int perServer = 0;
    // The script file lives only as long as this directory, that is, until rush returns.
    QTemporaryDir scratch;
    const QString script = scratch.filePath(QStringLiteral("registration.sql"));
    {
        // The inner scope closes the file so the script is flushed to disk before pgbench reads
        // it.
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        f.write(RegistrationWrites);
    }
    // The first three fields of /proc/loadavg are the 1, 5 and 15-minute load averages.
    const auto loadAverage = [] {
        QFile f(QStringLiteral("/proc/loadavg"));
        f.open(QIODevice::ReadOnly);
        return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
    };
    std::printf("machine: %d cores, load average %s at the start\n", QThread::idealThreadCount(),
                qPrintable(loadAverage()));
    std::printf("%-8s %5s %9s %10s %7s %9s %9s %9s %9s %9s  %s\n", "servers", "round", "regs/s", "registered",
                "errors", "server", "nginx", "postgres", "generator", "pg-conns",
                "(CPU ms per registration)");
    for (int round = 0; round < rounds; ++round) {
        // Interleaved: each round starts with another configuration.
        std::vector<int> order = configurations;
        // Rotates the start by one configuration per round. With {1, 2, 4}, round 0 runs 1, 2, 4;
        // round 1 runs 2, 4, 1; round 2 runs 4, 1, 2.
        std::rotate(order.begin(), order.begin() + (round % int(order.size())), order.end());
        for (int servers : order) {
            WebCluster cluster;
            QString error;
            if (!cluster.start(servers, {}, &error)) {
                std::fprintf(stderr, "bench_web: %s\n", qPrintable(error));
                return 1;
            }
            std::unique_ptr<QProcess> perf;
            // Profiles only the last round, so the earlier rounds run without perf attached.
            if (!profileDir.isEmpty() && round == rounds - 1) {
                QDir().mkpath(profileDir);
                QStringList pids;
                for (qint64 p : cluster.serverPids())
                    pids << QString::number(p);
                perf = std::make_unique<QProcess>();
                dieWithTest(*perf);
                perf->setStandardOutputFile(QProcess::nullDevice());
                // perf's own messages go to a log named after the server count. The samples go to
                // servers-N.perf.
                perf->setStandardErrorFile(QStringLiteral("%1/perf-%2.log").arg(profileDir).arg(servers));
                perf->start(QStringLiteral("perf"),
                            {QStringLiteral("record"), QStringLiteral("-F"), QStringLiteral("199"),
                             QStringLiteral("-g"), QStringLiteral("-o"),
                             QStringLiteral("%1/servers-%2.perf").arg(profileDir).arg(servers),
                             QStringLiteral("-p"), pids.join(QLatin1Char(','))});
                // perf is started before the load, so the whole run is recorded.
                perf->waitForStarted();
            }
            Run run;
            // First candidate serial for this run. For round 0, 1 server and 20000 candidates: 1 +
            // (0 * 3 + 1) * 20000 = 20001. For round 1, 2 servers: 1 + (1 * 3 + 2) * 20000 =
            // 100001.
            const int first = 1 + (round * int(configurations.size()) + servers) * candidates;
            if (!runLoad(cluster,
                         {QStringLiteral("--candidates"), QString::number(candidates),
                          QStringLiteral("--rate-from"), rateFrom, QStringLiteral("--rate-to"), rateTo,
                          QStringLiteral("--first"), QString::number(first), QStringLiteral("--threads"),
                          QStringLiteral("2"), QStringLiteral("--max-in-flight"), QStringLiteral("1000"),
                          QStringLiteral("--time-limit"), QStringLiteral("600")},
                         run, &error)) {
                std::fprintf(stderr, "bench_web: %s\n", qPrintable(error));
                return 1;
            }
            if (perf) {
                ::kill(pid_t(perf->processId()), SIGINT);
                perf->waitForFinished(60000);
            }
            // Turns CPU seconds into milliseconds per registration. 40 s of server CPU over 20000
            // registrations gives 40 * 0.05 = 2.00 ms.
            const double per = run.registered > 0 ? 1000.0 / run.registered : 0;
            std::printf("%-8d %5d %9.1f %10d %7d %9.2f %9.2f %9.2f %9.2f %9d\n", servers, round + 1,
                        run.sustained, run.registered, run.errors, run.serverCpu * per, run.nginxCpu * per,
                        run.postgresCpu * per, run.generatorCpu * per, run.postgresConnections);
            for (const QString& e : run.errorLines)
                std::printf("           error: %s\n", qPrintable(e));
            std::fflush(stdout);
            // Done once per round, after the first configuration has run, whatever position the
            // rotation gives it. It uses that configuration's connection count.
            if (servers == configurations.front()) {
                // PostgreSQL alone, on the same database, the same writes: as many clients as the
                // servers held connections, and four times that.
                perServer = std::max(1, run.postgresConnections / servers);
                // Each pgbench run lasts 15 s on the cluster's database, after the load has
                // finished.
                const double one = pgbenchTps(cluster.connection(), script, perServer, 15, &error);
                const double four = pgbenchTps(cluster.connection(), script, 4 * perServer, 15, &error);
                if (one < 0 || four < 0) {
                    std::fprintf(stderr, "bench_web: %s\n", qPrintable(error));
                    return 1;
                }
                pgOne.push_back(one);
                pgFour.push_back(four);
                std::printf("%-8s %5d %9.1f %9.1f  (pgbench, the journeys' writes/s, %d and %d clients)\n",
                            "pg", round + 1, one, four, perServer, 4 * perServer);
            }
            // Runs are grouped by server count. Each vector holds one entry per round, in round
            // order.
            runs[servers].push_back(std::move(run));
        }
    }

    std::printf("machine: load average %s at the end\n", qPrintable(loadAverage()));
    std::printf("\nMedians over %d rounds, %d candidates each, arrivals rising from %s/s to %s/s:\n", rounds,
                candidates, qPrintable(rateFrom), qPrintable(rateTo));
    std::map<int, double> sustained;
    std::printf("%-28s", "");
    for (const auto& [servers, list] : runs)
        std::printf(" %10d server%s", servers, servers == 1 ? " " : "s");
    std::printf("\n");
    // Prints one label and then the median of value over each configuration's rounds, at the given
    // number of decimals.
    const auto row = [&](const char* label, const std::function<double(const Run&)>& value, int decimals) {
        std::printf("%-28s", label);
        for (const auto& [servers, list] : runs) {
            std::vector<double> v;
            for (const Run& r : list)
                v.push_back(value(r));
            std::printf(" %18.*f", decimals, median(v));
        }
        std::printf("\n");
    };
    row(
        "registrations/s sustained", [](const Run& r) { return r.sustained; }, 1);
    row(
        "registered", [](const Run& r) { return double(r.registered); }, 0);
    row(
        "errors", [](const Run& r) { return double(r.errors); }, 0);
    row(
        "journeys at once, at most", [](const Run& r) { return double(r.peakInFlight); }, 0);
    // Runs with nothing registered count as 0 ms instead of being divided by zero.
    row(
        "CPU ms/registration server",
        [](const Run& r) { return r.registered ? r.serverCpu * 1000 / r.registered : 0; }, 2);
    row(
        "                    nginx",
        [](const Run& r) { return r.registered ? r.nginxCpu * 1000 / r.registered : 0; }, 2);
    row(
        "                    postgres",
        [](const Run& r) { return r.registered ? r.postgresCpu * 1000 / r.registered : 0; }, 2);
    row(
        "                    generator",
        [](const Run& r) { return r.registered ? r.generatorCpu * 1000 / r.registered : 0; }, 2);
    // Page rows follow the order of the first run of the smallest configuration. A page missing
    // from a run counts as 0 there.
    const QStringList pages = runs.begin()->second.front().pageOrder;
    std::printf("p50 / p99 per page, ms:\n");
    for (const QString& p : pages) {
        std::printf("  %-26s", qPrintable(p));
        for (const auto& [servers, list] : runs) {
            std::vector<double> p50, p99;
            for (const Run& r : list) {
                p50.push_back(r.pages.count(p) ? r.pages.at(p).first : 0);
                p99.push_back(r.pages.count(p) ? r.pages.at(p).second : 0);
            }
            std::printf(" %8.0f / %-7.0f", median(p50), median(p99));
        }
        std::printf("\n");
    }
    std::printf("the servers' database sessions, share of samples (all rounds):\n");
    // Collects every wait or state name seen in any run, so each one gets a row even where a
    // configuration never saw it.
    std::map<QString, bool> states;
    for (const auto& [servers, list] : runs)
        for (const Run& r : list)
            for (const auto& [state, n] : r.waits)
                states[state] = true;
    for (const auto& [state, unused] : states) {
        std::printf("  %-26s", qPrintable(state.left(26)));
        for (const auto& [servers, list] : runs) {
            // For one configuration, n is this state's count and all is every sample entry over
            // all its rounds. A state seen in 30 of 600 entries prints 5%.
            int n = 0, all = 0;
            for (const Run& r : list) {
                n += r.waits.count(state) ? r.waits.at(state) : 0;
                for (const auto& [k, c] : r.waits)
                    all += c;
            }
            std::printf(" %17.0f%%", all ? 100.0 * n / all : 0.0);
        }
        std::printf("\n");
    }
    // Median sustained rate per configuration, used for the throughput ratio.
    for (const auto& [servers, list] : runs) {
        std::vector<double> s;
        for (const Run& r : list)
            s.push_back(r.sustained);
        sustained[servers] = median(s);
    }
    const int low = configurations.front();
    const int high = configurations.back();
    // Compares the scaling from the first to the last configuration with pgbench's scaling from
    // perServer to 4 * perServer clients. It is printed only when both bases are above zero.
    if (sustained[low] > 0 && median(pgOne) > 0)
        std::printf("\nthroughput %d/%d servers: %.2f; PostgreSQL's own, %d/%d clients: %.2f (%.0f and %.0f "
                    "journeys' writes/s)\n",
                    high, low, sustained[high] / sustained[low], 4 * perServer, perServer,
                    median(pgFour) / median(pgOne), median(pgOne), median(pgFour));
    return 0;
}
// Runs the ticket benchmark: each configuration in rotating order per round, one cluster per run
// covering both registration and download. It prints per-run rows, then medians of throughput,
// download latency, 503 answers and later-served tickets.
int tickets(const QStringList& args)
{
    const int rounds = option(args, QStringLiteral("--rounds"), QStringLiteral("2")).toInt();
    const int candidates = option(args, QStringLiteral("--candidates"), QStringLiteral("20000")).toInt();
    const QString rateFrom = option(args, QStringLiteral("--rate-from"), QStringLiteral("20"));
    const QString rateTo = option(args, QStringLiteral("--rate-to"), QStringLiteral("400"));
    const QString maxRenders = option(args, QStringLiteral("--max-renders"), QStringLiteral("4"));
    std::vector<int> configurations;
    for (const QString& n :
         option(args, QStringLiteral("--servers"), QStringLiteral("1,2,4")).split(QLatin1Char(',')))
        configurations.push_back(n.toInt());
    // Registration and printing open at once, so that one cluster takes both phases.
    const QStringList settings = {QStringLiteral("calendar/printStart=2000-01-01T00:00:00"),
                                  QStringLiteral("calendar/printEnd=2100-01-01T00:00:00"),
                                  QStringLiteral("web/maxRenders=") + maxRenders};
    const auto loadAverage = [] {
        QFile f(QStringLiteral("/proc/loadavg"));
        f.open(QIODevice::ReadOnly);
        return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
    };
    std::printf("machine: %d cores, load average %s at the start\n", QThread::idealThreadCount(),
                qPrintable(loadAverage()));
    std::printf("%-8s %5s %10s %9s %9s %9s %8s %12s %7s\n", "servers", "round", "tickets/s", "tickets",
                "p50 ms", "p99 ms", "503s", "served later", "errors");
    std::map<int, std::vector<Run>> runs;
    for (int round = 0; round < rounds; ++round) {
        std::vector<int> order = configurations;
        // Same rotation as rush: each round starts one configuration further along.
        std::rotate(order.begin(), order.begin() + (round % int(order.size())), order.end());
        for (int servers : order) {
            WebCluster cluster;
            QString error;
            if (!cluster.start(servers, settings, &error)) {
                std::fprintf(stderr, "bench_web: %s\n", qPrintable(error));
                return 1;
            }
            Run run;
            // Same serial spacing as rush.
            const int first = 1 + (round * int(configurations.size()) + servers) * candidates;
            // The time limit is 900 s here, against 600 s in rush, because each run covers both
            // registration and downloads.
            if (!runLoad(cluster,
                         {QStringLiteral("--tickets"), QStringLiteral("--candidates"),
                          QString::number(candidates), QStringLiteral("--rate-from"), rateFrom,
                          QStringLiteral("--rate-to"), rateTo, QStringLiteral("--first"),
                          QString::number(first), QStringLiteral("--threads"), QStringLiteral("2"),
                          QStringLiteral("--max-in-flight"), QStringLiteral("1000"),
                          QStringLiteral("--time-limit"), QStringLiteral("900")},
                         run, &error)) {
                std::fprintf(stderr, "bench_web: %s\n", qPrintable(error));
                return 1;
            }
            // Download figures come from the page named ticket. Both are 0 when the generator
            // printed no such page.
            const auto ticket = run.pages.count(QStringLiteral("ticket"))
                                    ? run.pages.at(QStringLiteral("ticket"))
                                    : std::pair<double, double>{0, 0};
            // The tickets/s column is the generator's sustained figure, which in a ticket run
            // counts completed downloads.
            std::printf("%-8d %5d %10.1f %9d %9.0f %9.0f %8d %12d %7d\n", servers, round + 1, run.sustained,
                        run.served, ticket.first, ticket.second, run.busy, run.servedAfterBusy, run.errors);
            for (const QString& e : run.errorLines)
                std::printf("           error: %s\n", qPrintable(e));
            std::fflush(stdout);
            runs[servers].push_back(std::move(run));
        }
    }
    std::printf("machine: load average %s at the end\n", qPrintable(loadAverage()));
    std::printf("\nMedians over %d rounds, %d candidates each, arrivals rising from %s/s to %s/s, "
                "web/maxRenders=%s per server:\n",
                rounds, candidates, qPrintable(rateFrom), qPrintable(rateTo), qPrintable(maxRenders));
    std::map<int, double> sustained;
    for (const auto& [servers, list] : runs) {
        std::vector<double> s, p50, p99, busy, later, errors;
        // Each figure's median is taken over rounds independently, so the printed values can come
        // from different rounds.
        for (const Run& r : list) {
            s.push_back(r.sustained);
            const auto t = r.pages.count(QStringLiteral("ticket")) ? r.pages.at(QStringLiteral("ticket"))
                                                                   : std::pair<double, double>{0, 0};
            p50.push_back(t.first);
            p99.push_back(t.second);
            busy.push_back(r.busy);
            later.push_back(r.servedAfterBusy);
            errors.push_back(r.errors);
        }
        sustained[servers] = median(s);
        std::printf(
            "%d server%s: %.1f tickets/s sustained, download p50 %.0f ms p99 %.0f ms, %.0f answered 503 "
            "with Retry-After, %.0f tickets served after such a wait, %.0f errors\n",
            servers, servers == 1 ? "" : "s", median(s), median(p50), median(p99), median(busy),
            median(later), median(errors));
    }
    const int low = configurations.front();
    const int high = configurations.back();
    // Linear is the ratio of server counts. With {1, 2, 4} the ratio is 4 / 1 = 4.00, so a
    // measured 3.2 shows 80% of linear.
    if (sustained[low] > 0)
        std::printf("\nthroughput %d/%d servers: %.2f (linear: %.2f)\n", high, low,
                    sustained[high] / sustained[low], double(high) / low);
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Drops the program name. Word 0 is then the subcommand, and each handler gets the words after
    // it.
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("load"))
        return load(args.mid(1));
    if (args.value(0) == QLatin1String("rush"))
        return rush(args.mid(1));
    if (args.value(0) == QLatin1String("tickets"))
        return tickets(args.mid(1));
    // An unknown or missing subcommand prints usage and exits with 2, the same code load() uses
    // for bad options.
    std::fprintf(
        stderr, "usage: bench_web rush [--rounds R] [--candidates N] [--servers 1,2,4] [--profile DIR]\n"
                "       bench_web tickets [--rounds R] [--candidates N] [--servers 1,2,4] [--max-renders M]\n"
                "       bench_web load --port P --ca FILE ...\n");
    return 2;
}
