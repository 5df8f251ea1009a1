/*
 * Measures staff bulk operations over TLS against references in the same run: registrations with
 * and without concurrent import previews, a large results import beside a Python script along with
 * the server's memory during it, staff sign-in beside a candidate Open, and XLSX export beside a C
 * program. The anonymous-namespace helpers build the HTTPS client and the staff credentials,
 * generate results files from the exam numbers the staff list returns, and time child processes.
 * Staff routes need the account addStaff creates on a started server. References that read or
 * write the database use a copy made by the server's own backup command.
 */
#include "bench/perf/ImportFigures.h"

#include "bench/perf/BenchClient.h"
#include "bench/perf/BenchServer.h"
#include "bench/perf/ProcessMemory.h"
#include "tests/util/DieWithTest.h"
#include "tests/util/TestPostgres.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {
const QString StaffName = QStringLiteral("bench-staff");
const QString StaffPassword = QStringLiteral("bench staff password");
const std::string ImportPath = "/datasnap/staff/import-results";
const std::string ApplyPath = "/datasnap/TServerMethods1/DataSetProvider1/apply";
// Table rows for the preview figure, lines per preview file, timed registrations per phase, and
// lines per import file.
constexpr int PreviewTable = 10000;
constexpr int PreviewLines = 5000;
constexpr int AppliesPerPhase = 60;
constexpr int ImportLines = 100000;

// Each call makes a new client; the 600 s timeouts leave room for a 100,000-line import.
std::unique_ptr<httplib::SSLClient> client(const BenchServer& server)
{
    // Our own server on loopback; the transport's pinning is tested elsewhere.
    auto c =
        std::make_unique<httplib::SSLClient>(server.server().host().toStdString(), server.server().port());
    c->enable_server_certificate_verification(false);
    c->set_read_timeout(600, 0);
    c->set_write_timeout(600, 0);
    c->set_keep_alive(true);
    return c;
}

httplib::Headers staffHeaders()
{
    // Basic authorization is the Base64 of "name:password".
    return {{"Authorization",
             "Basic " + (StaffName + QLatin1Char(':') + StaffPassword).toUtf8().toBase64().toStdString()}};
}

// The table's exam numbers, in id order, from the staff list.
std::vector<std::string> examNumbers(const BenchServer& server, QString* error)
{
    // On a non-200 reply the error is set and an empty list is returned; callers detect this
    // through the list's size.
    const auto r = client(server)->Post("/datasnap/staff/list", staffHeaders(), "{}", "application/json");
    std::vector<std::string> numbers;
    if (!r || r->status != 200) {
        *error = QStringLiteral("the staff list failed");
        return numbers;
    }
    const nlohmann::json list = nlohmann::json::parse(r->body);
    for (const auto& row : list["rows"])
        numbers.push_back(row["KH"].get<std::string>());
    return numbers;
}

// Results for the first `lines` exam numbers; another `variant` gives every row other values, so
// that importing the variants in turn changes every row each time.
QByteArray resultsFile(const std::vector<std::string>& numbers, int lines, int variant)
{
    // Each line holds the exam number, "CS" followed by the variant and 100000+i, a room field
    // built from variant*10+i%7, and a pass or fail text chosen by (i+variant)%2. For i=0, variant
    // 1 gives "CS1100000", room 10 and the first text, while variant 2 gives "CS2100000", room 20
    // and the second text. The line count is capped at the number of exam numbers.
    QByteArray file = "KH,ceshih,kc,ceshihege\r\n";
    for (int i = 0; i < lines && i < int(numbers.size()); ++i) {
        file += QByteArray::fromStdString(numbers[std::size_t(i)]) + ",CS" + QByteArray::number(variant) +
                QByteArray::number(100000 + i) + ",第" + QByteArray::number(variant * 10 + i % 7) + "考场," +
                ((i + variant) % 2 ? "合格" : "不合格") + "\r\n";
    }
    return file;
}

std::string importBody(const QByteArray& file, bool preview)
{
    // The file travels Base64-encoded inside the JSON, and `preview` selects a preview rather than
    // an import.
    return nlohmann::json{{"name", "成绩.csv"}, {"data", file.toBase64().toStdString()}, {"preview", preview}}
        .dump();
}

// Milliseconds of one registration, or -1 when it was not applied.
double registration(httplib::SSLClient& c, const BenchServer& server, qint64 number)
{
    QElapsedTimer timer;
    timer.start();
    // The timing covers the whole round trip over the kept connection.
    const auto r = c.Post(ApplyPath, {{"Authorization", server.basicAuthorization()}},
                          BenchClient::registration(number), "application/json");
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!r || r->status != 200)
        return -1;
    // A 200 alone is not enough: the reply's errorCount must be 0 for the time to count.
    return nlohmann::json::parse(r->body, nullptr, false).value("errorCount", -1) == 0 ? ms : -1;
}

// A consistent copy of the server's SQLite database for a reference to work on.
bool copyDatabase(const BenchServer& server, const QString& to, QString* error)
{
    QProcess backup;
    backup.setStandardOutputFile(QProcess::nullDevice());
    dieWithTest(backup);
    // Uses the server executable's backup subcommand with the running server's config, allowing up
    // to 10 minutes.
    backup.start(TestServer::serverExecutable(), {QStringLiteral("backup"), QStringLiteral("--config"),
                                                  server.server().configPath(), QStringLiteral("--to"), to});
    if (!backup.waitForFinished(600000) || backup.exitCode() != 0) {
        *error =
            QStringLiteral("backup failed: %1").arg(QString::fromLocal8Bit(backup.readAllStandardError()));
        return false;
    }
    return true;
}

// Milliseconds a program takes, or -1 with the error.
double timedRun(const QString& program, const QStringList& arguments, QString* error)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    dieWithTest(p);
    QElapsedTimer timer;
    timer.start();
    p.start(program, arguments);
    // A timeout, a crash or a nonzero exit gives -1 with stderr in the error; on success the time
    // includes process start-up.
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error =
            QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(p.readAllStandardError()));
        return -1;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

double mebibytes(qint64 bytes)
{
    // Divides by 1048576, so 2,097,152 bytes gives 2.
    return double(bytes) / (1 << 20);
}
} // namespace

bool ImportFigures::addStaff(BenchServer& server)
{
    return server.server().addStaff(StaffName, StaffPassword);
}

Figure ImportFigures::previewWait(bool postgres, int rounds)
{
    Figure f{postgres ? QStringLiteral("slowest registration during 5,000-line previews, PostgreSQL")
                      : QStringLiteral("slowest registration during 5,000-line previews, SQLite"),
             QStringLiteral("ms")};
    // The slowest registration with previews running may be at most 1.5 times the slowest without.
    f.target = 1.5;
    std::unique_ptr<TestPostgres> database;
    QMap<QString, QString> settings;
    if (postgres) {
        // The PostgreSQL figure needs the external cluster; without it the figure is skipped
        // instead of failing.
        if (!TestPostgres::available()) {
            f.skipped = QStringLiteral("no cluster: run under scripts/with-postgres.sh");
            return f;
        }
        database = std::make_unique<TestPostgres>();
        // The throwaway cluster runs without fsync; commits are durable for this figure, as they are
        // at a school, and as they were before once it is done.
        if (!database->isValid() || !database->exec(QStringLiteral("ALTER SYSTEM SET fsync = on")) ||
            !database->exec(QStringLiteral("ALTER SYSTEM SET full_page_writes = on")) ||
            !database->exec(QStringLiteral("SELECT pg_reload_conf()"))) {
            f.skipped = QStringLiteral("the cluster could not be made durable");
            return f;
        }
        // These settings point the bench server at the cluster instead of its own SQLite file.
        settings = database->serverSettings();
    }
    // RESET drops the ALTER SYSTEM values so the cluster goes back to its configured fsync and
    // full_page_writes.
    const auto restore = [&database] {
        if (database) {
            database->exec(QStringLiteral("ALTER SYSTEM RESET fsync"));
            database->exec(QStringLiteral("ALTER SYSTEM RESET full_page_writes"));
            database->exec(QStringLiteral("SELECT pg_reload_conf()"));
        }
    };
    // Each call starts its own server with a 10,000-row table, separate from the caller's server.
    BenchServer server(PreviewTable, settings);
    QString error;
    if (!server.start(&error) || !addStaff(server)) {
        f.skipped = error.isEmpty() ? QStringLiteral("no staff account") : error;
        restore();
        return f;
    }
    const std::vector<std::string> numbers = examNumbers(server, &error);
    const std::string body = importBody(resultsFile(numbers, PreviewLines, 1), true);
    // Registration numbers increase across both phases and every round, so no number is registered
    // twice.
    qint64 next = 7000000;

    // 60 registrations one after another over a kept connection (after one to open it); with
    // previews, another connection keeps one running from before the first until after the last.
    const auto slowest = [&](bool withPreviews, QString* e) -> double {
        // These atomics are shared with the preview thread; they are captured by reference and
        // live until the join below.
        std::atomic<bool> stop = false;
        std::atomic<int> previews = 0;
        std::atomic<bool> failed = false;
        std::thread previewing;
        if (withPreviews) {
            previewing = std::thread([&] {
                const auto c = client(server);
                while (!stop) {
                    const auto r = c->Post(ImportPath, staffHeaders(), body, "application/json");
                    if (!r || r->status != 200) {
                        failed = true;
                        return;
                    }
                    ++previews;
                }
            });
            // The 100 ms head start lets a preview be under way before the first registration.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const auto c = client(server);
        // The first registration only opens the connection and is not counted; worst starts at 0,
        // or at -1 when it was refused, and -1 ends the loop.
        double worst = registration(*c, server, next++) < 0 ? -1 : 0;
        for (int i = 0; i < AppliesPerPhase && worst >= 0; ++i) {
            const double ms = registration(*c, server, next++);
            worst = ms < 0 ? -1 : std::max(worst, ms);
        }
        // The thread is stopped and joined before returning, because it refers to locals of this
        // lambda.
        stop = true;
        if (previewing.joinable())
            previewing.join();
        if (worst < 0)
            *e = QStringLiteral("a registration was refused");
        else if (withPreviews && (failed || previews < 2))
            *e = QStringLiteral("the previews did not run throughout");
        return worst;
    };
    // The phase with previews is "ours" and the quiet phase is the reference, so the ratio shows
    // how much previews slow registrations.
    f = Figure::interleave(
        f, rounds, [&](QString* e) { return slowest(true, e); },
        [&](QString* e) { return slowest(false, e); });
    restore();
    return f;
}

std::vector<Figure> ImportFigures::import(BenchServer& server, int rounds)
{
    // Import time may be at most the Python script's time, peak memory at most 10 times the file
    // size, and memory kept at most once the file size.
    Figure time{QStringLiteral("results import, 100k lines"), QStringLiteral("ms")};
    time.target = 1;
    Figure peak{QStringLiteral("results import, server's peak per 100k lines, beside the file"),
                QStringLiteral("MiB")};
    peak.target = 10;
    Figure kept{QStringLiteral("results import, kept afterwards per 100k lines, beside the file"),
                QStringLiteral("MiB")};
    kept.target = 1;
    // One reason is shared by all three figures, since a failure leaves none of them measurable.
    const auto skipped = [&](const QString& why) {
        time.skipped = peak.skipped = kept.skipped = why;
        return std::vector<Figure>{time, peak, kept};
    };

    QString error;
    const std::vector<std::string> numbers = examNumbers(server, &error);
    // Every line of a file needs its own exam number; an empty list from a failed staff list is
    // caught here too.
    if (int(numbers.size()) < ImportLines)
        return skipped(error.isEmpty() ? QStringLiteral("the table has fewer rows than the file") : error);
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("reference.sqlite"));
    // The copy is taken before any import, so the Python reference starts from the table as it
    // was.
    if (!copyDatabase(server, copy, &error))
        return skipped(error);
    std::vector<QByteArray> files;
    std::vector<std::string> bodies;
    std::vector<QString> paths;
    // Two variants are written, so alternating imports change every row on each run.
    for (int variant = 1; variant <= 2; ++variant) {
        files.push_back(resultsFile(numbers, ImportLines, variant));
        bodies.push_back(importBody(files.back(), false));
        paths.push_back(dir.filePath(QStringLiteral("results-%1.csv").arg(variant)));
        QFile out(paths.back());
        if (!out.open(QIODevice::WriteOnly) || out.write(files.back()) != files.back().size())
            return skipped(QStringLiteral("cannot write %1").arg(paths.back()));
    }
    const qint64 pid = server.server().pid();
    const auto c = client(server);
    int oursNext = 0, referenceNext = 0;
    std::vector<double> peaks, keeps;
    // Each import alternates between the two bodies. The peak is reset and the resident size read
    // just before the POST. Peak and kept memory are then measured from that baseline: with 200
    // MiB before, a 260 MiB peak and 205 MiB after, it records 60 and 5. Kept memory is clamped at
    // 0 when the process shrank.
    const auto ours = [&](QString* e) -> double {
        const std::string& body = bodies[std::size_t(oursNext++ % 2)];
        ProcessMemory::resetPeak(pid);
        const qint64 before = ProcessMemory::residentBytes(pid);
        QElapsedTimer timer;
        timer.start();
        const auto r = c->Post(ImportPath, staffHeaders(), body, "application/json");
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (!r || r->status != 200) {
            *e = QStringLiteral("the import failed (%1)").arg(r ? r->status : 0);
            return -1;
        }
        peaks.push_back(mebibytes(ProcessMemory::peakResidentBytes(pid) - before));
        keeps.push_back(mebibytes(std::max<qint64>(0, ProcessMemory::residentBytes(pid) - before)));
        return ms;
    };
    const QString python = QStringLiteral("/usr/bin/python3");
    // The script gets the database copy and the CSV of the next variant, in its own alternation
    // independent of ours.
    const auto reference = [&](QString* e) {
        return timedRun(
            python,
            {QStringLiteral(BENCH_RESULTS_REFERENCE_PY), copy, paths[std::size_t(referenceNext++ % 2)]}, e);
    };
    // Once each before the clock: pages in the cache, the server's arenas at their working size.
    if (ours(&error) < 0 || reference(&error) < 0)
        return skipped(error);
    // The warm-up samples are dropped, so the medians cover only the interleaved rounds.
    peaks.clear();
    keeps.clear();
    time = Figure::interleave(time, rounds, ours, reference);
    if (!time.skipped.isEmpty())
        return skipped(time.skipped);
    // Scales results to 100,000 lines; with ImportLines at 100000 the factor is 1.
    const double perHundredThousand = 100000.0 / ImportLines;
    // Variant 1's size stands for both files, which differ only in their variant digits.
    const double fileMiB = mebibytes(files.front().size()) * perHundredThousand;
    peak.ours = median(peaks) * perHundredThousand;
    peak.reference = fileMiB;
    kept.ours = median(keeps) * perHundredThousand;
    kept.reference = fileMiB;
    return {time, peak, kept};
}

Figure ImportFigures::staffList(BenchServer& server, const QProcessEnvironment& display, int rounds)
{
    // Staff sign-in up to the full list may take at most twice the candidate client's Open.
    Figure f{QStringLiteral("staff sign-in to the list of 100k shown, against Open"), QStringLiteral("ms")};
    f.target = 2;
    HttpTransport::Endpoint staff = server.endpoint();
    staff.userName = StaffName.toStdString();
    staff.password = StaffPassword.toStdString();
    QProcess child;
    // The child receives the display environment it was given, since it shows windows.
    child.setProcessEnvironment(display);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dieWithTest(child);
    child.start(QStringLiteral(BENCH_STAFF_LIST_EXE), {});
    if (!child.waitForStarted(10000)) {
        f.skipped = QStringLiteral("bench_staff_list did not start");
        return f;
    }
    // Two endpoints are handed over in turn: the candidate client's, then the same server with the
    // staff name and password.
    child.write(BenchClient::handOver(server.endpoint(), 0, 0) + BenchClient::handOver(staff, 0, 0));
    // Sends a command and waits up to 300 s for a reply of the form "milliseconds count"; a count
    // under 100,000 counts as a failure, because the list was not shown in full.
    const auto once = [&child](const char* command, QString* e) -> double {
        child.write(command);
        const QList<QByteArray> answer = BenchClient::readLine(child, 300000).split(' ');
        if (answer.size() != 2 || answer[1].toInt() < 100000) {
            *e = QStringLiteral("bench_staff_list did not show the table");
            return -1;
        }
        return answer[0].toDouble();
    };
    QString error;
    // Warm-up of both: fonts, libraries and the server's pages as a second sign-in finds them.
    if (once("staff\n", &error) < 0 || once("open\n", &error) < 0) {
        f.skipped = error;
        return f;
    }
    // interleave runs staff sign-in as "ours" and Open as the reference.
    f = Figure::interleave(
        f, rounds, [&](QString* e) { return once("staff\n", e); }, [&](QString* e) { return once("open\n", e); });
    child.closeWriteChannel();
    // If the child has not finished 10 s after its input was closed, it is killed.
    if (!child.waitForFinished(10000))
        child.kill();
    return f;
}

Figure ImportFigures::xlsxExport(BenchServer& server, int rounds)
{
    Figure f{QStringLiteral("XLSX export of the 100k-row table"), QStringLiteral("ms")};
    // The export may take at most 1.1 times the C program's time.
    f.target = 1.1;
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("reference.sqlite"));
    QString error;
    if (!copyDatabase(server, copy, &error)) {
        f.skipped = error;
        return f;
    }
    const auto c = client(server);
    return Figure::interleave(
        f, rounds,
        [&](QString* e) -> double {
            QElapsedTimer timer;
            timer.start();
            const auto r = c->Get("/datasnap/staff/export/xlsx", staffHeaders());
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            // An XLSX file is a ZIP archive, so a body that does not start with "PK" is treated as
            // a failed export.
            if (!r || r->status != 200 || !r->body.starts_with("PK")) {
                *e = QStringLiteral("the export failed");
                return -1;
            }
            return ms;
        },
        [&](QString* e) {
            // Every reference run writes the same output file in the temporary directory,
            // overwriting the previous one.
            return timedRun(QStringLiteral(BENCH_XLSX_REFERENCE_EXE),
                            {copy, dir.filePath(QStringLiteral("reference.xlsx"))}, e);
        });
}
