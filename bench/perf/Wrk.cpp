/*
 * Runs the wrk load generator as a child process against one URL with a temporary Lua script, then
 * parses its text output. p99Ms puts only an Authorization header in the script and rejects a run
 * whose output reports non-2xx answers. run appends to the caller's script a per-thread counter of
 * answers whose status differs from the expected one, plus a done hook that prints their sum. Both
 * read the 99% line of wrk's latency table through p99Of and report failures through error with a
 * negative value.
 */
#include "bench/perf/Wrk.h"

#include "tests/util/DieWithTest.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

double Wrk::p99Ms(const QString& url, const std::string& authorization, int connections, int seconds,
                  QString* error)
{
    // The account goes in a script file, not on the command line where every user can read it.
    QTemporaryFile script(QStringLiteral("wrk-XXXXXX.lua"));
    if (!script.open()) {
        *error = QStringLiteral("cannot write the wrk script");
        return -1;
    }
    script.write(QByteArray("wrk.headers[\"Authorization\"] = \"") +
                 QByteArray::fromStdString(authorization) + "\"\n");
    // Flushed so that wrk, a separate process, reads the whole script; the file stays on disk
    // until script goes out of scope after wrk has finished.
    script.flush();
    QProcess wrk;
    dieWithTest(wrk);
    // Two threads; --latency makes wrk print the percentile table that p99Of reads.
    wrk.start(QStringLiteral("wrk"), {QStringLiteral("-t2"), QStringLiteral("-c%1").arg(connections),
                                      QStringLiteral("-d%1s").arg(seconds), QStringLiteral("--latency"),
                                      QStringLiteral("-s"), script.fileName(), url});
    // Waits up to a minute beyond the load's duration; a timeout or a nonzero exit copies wrk's
    // standard error into error.
    if (!wrk.waitForFinished((seconds + 60) * 1000) || wrk.exitCode() != 0) {
        *error = QStringLiteral("wrk failed (Debian package wrk): %1")
                     .arg(QString::fromLocal8Bit(wrk.readAllStandardError()));
        return -1;
    }
    const QString out = QString::fromLocal8Bit(wrk.readAllStandardOutput());
    // wrk prints a Non-2xx line only when some answers were not 2xx, so its presence fails the
    // measurement.
    if (out.contains(QStringLiteral("Non-2xx"))) {
        *error = QStringLiteral("answers other than 200: %1").arg(out);
        return -1;
    }
    return p99Of(out, error);
}

Wrk::Result Wrk::run(const QString& url, const QByteArray& script, int expected, int connections, int seconds,
                     QString* error)
{
    // Each thread counts the answers of another status; done() adds them up.
    QTemporaryFile file(QStringLiteral("wrk-XXXXXX.lua"));
    if (!file.open()) {
        *error = QStringLiteral("cannot write the wrk script");
        return {};
    }
    // The caller's lines come first, then the hooks. setup keeps each thread, init gives each
    // thread its own wrong counter, response counts statuses other than expected, and done sums
    // the counters over all threads and prints them. expected is spliced in as a decimal number,
    // e.g. 303.
    file.write(script +
               "\nlocal threads = {}\n"
               "function setup(thread) table.insert(threads, thread) end\n"
               "function init(args) wrong = 0 end\n"
               "function response(status, headers, body) if status ~= " +
               QByteArray::number(expected) +
               " then wrong = wrong + 1 end end\n"
               "function done(summary, latency, requests)\n"
               "  local n = 0\n"
               "  for _, t in ipairs(threads) do n = n + t:get(\"wrong\") end\n"
               "  io.write(string.format(\"wrong answers: %d\\n\", n))\n"
               "end\n");
    file.flush();
    QProcess wrk;
    dieWithTest(wrk);
    wrk.start(QStringLiteral("wrk"), {QStringLiteral("-t4"), QStringLiteral("-c%1").arg(connections),
                                      QStringLiteral("-d%1s").arg(seconds), QStringLiteral("--latency"),
                                      QStringLiteral("-s"), file.fileName(), url});
    if (!wrk.waitForFinished((seconds + 60) * 1000) || wrk.exitCode() != 0) {
        *error = QStringLiteral("wrk failed (Debian package wrk): %1")
                     .arg(QString::fromLocal8Bit(wrk.readAllStandardError()));
        return {};
    }
    const QString out = QString::fromLocal8Bit(wrk.readAllStandardOutput());
    const auto wrong = QRegularExpression(QStringLiteral("wrong answers: (\\d+)")).match(out);
    // A missing count line fails the run just as a nonzero count does.
    if (!wrong.hasMatch() || wrong.captured(1).toInt() != 0) {
        *error = QStringLiteral("answers other than %1: %2").arg(expected).arg(out);
        return {};
    }
    const auto rate = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(out);
    Result r;
    // p99Of runs first, so its error message wins; the rate message below is set only when error
    // is still empty.
    r.p99Ms = p99Of(out, error);
    r.requestsPerSecond = rate.hasMatch() ? rate.captured(1).toDouble() : -1;
    if (r.requestsPerSecond < 0 && error->isEmpty())
        *error = QStringLiteral("no rate in wrk's output: %1").arg(out);
    return r;
}

// Finds the 99% line of wrk's latency table and converts its value to milliseconds: 850.00us gives
// 0.85, 1.20s gives 1200, and ms values are kept as they are.
double Wrk::p99Of(const QString& out, QString* error)
{
    // The anchors with MultilineOption require the whole line to be "99%", spaces and a value with
    // its unit, so a label such as 99.000% or a 99% elsewhere in a line does not match.
    static const QRegularExpression p99(QStringLiteral("^\\s*99%\\s+([0-9.]+)(us|ms|s)\\s*$"),
                                        QRegularExpression::MultilineOption);
    const auto m = p99.match(out);
    if (!m.hasMatch()) {
        *error = QStringLiteral("no latency distribution in wrk's output: %1").arg(out);
        return -1;
    }
    const double value = m.captured(1).toDouble();
    const QString unit = m.captured(2);
    return unit == QLatin1String("us") ? value / 1000 : unit == QLatin1String("s") ? value * 1000 : value;
}
