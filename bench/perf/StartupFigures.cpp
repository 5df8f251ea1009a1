/*
 * Measures how long the client takes to map its main window on an X display, and how much private
 * memory it holds, against a bare window program started the same way. ClientHome writes the
 * client's settings into a temporary folder and points the XDG variables at it. launch starts one
 * program, waits for the display to report a mapped window, samples memory after a settling time
 * if asked, then ends the process. Both figures alternate which program goes first in each round
 * and report medians; any launch that gives -1 skips the figure.
 */
#include "bench/perf/StartupFigures.h"

#include "base/wire/RowSet.h"
#include "bench/perf/BenchServer.h"
#include "bench/perf/ProcessMemory.h"
#include "bench/perf/XvfbDisplay.h"
#include "tests/util/DieWithTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

namespace {
// Time for the window's first paint and everything start-up leaves to the event loop.
constexpr int SettleMs = 1500;
// If no window is mapped within this time, the launch reports -1.
constexpr int MapTimeoutMs = 30000;

// -1 in either field means that figure was not taken.
struct Launch
{
    double mapMs = -1;
    qint64 privateBytes = -1;
};

// The client's settings file, as ./run writes it, in a folder of its own.
class ClientHome
{
public:
    explicit ClientHome(const BenchServer& server)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("config/talentreg"));
        QDir(m_dir.path()).mkpath(QStringLiteral("runtime"));
        // The XDG base directory rules ask for a runtime folder that only its owner can use.
        QFile::setPermissions(m_dir.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile ini(m_dir.filePath(QStringLiteral("config/talentreg/talentreg.ini")));
        ini.open(QIODevice::WriteOnly);
        // The file holds the account's password. It is restricted to its owner right after opening
        // and before anything is written to it.
        ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        const TestServer& s = server.server();
        // The three-string arg fills %3, %4 and %5 with user, password and fingerprint in that
        // order.
        ini.write(QStringLiteral("[Server]\nHostName=%1\nPort=%2\nUserName=%3\nPassword=%4\nUseTls=true\n"
                                 "Fingerprint=%5\n[TimeServer]\nSetClock=false\n")
                      .arg(s.host())
                      .arg(s.port())
                      .arg(s.user(), s.password(), s.fingerprint())
                      .toUtf8());
    }

    QProcessEnvironment environment(const XvfbDisplay& display) const
    {
        QProcessEnvironment env = display.environment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        return env;
    }

private:
    QTemporaryDir m_dir;
};

Launch launch(XvfbDisplay& display, const QString& program, const QProcessEnvironment& env, bool memory)
{
    Launch out;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    dieWithTest(p);
    // Map events left over from earlier launches are drained before the clock starts, so that only
    // this program's window ends the wait.
    display.drain();
    QElapsedTimer timer;
    timer.start();
    p.start(program, {});
    if (display.waitForMap(MapTimeoutMs)) {
        out.mapMs = double(timer.nsecsElapsed()) / 1e6;
        if (memory) {
            // Memory is sampled only after SettleMs, so that what the first paint and start-up
            // allocate is counted.
            QThread::msleep(SettleMs);
            out.privateBytes = ProcessMemory::privateBytes(p.processId());
        }
    }
    // The process gets 5 s to exit after terminate, then it is killed.
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(2000);
    }
    return out;
}

// The bytes of every cell of the table, without the row set's framing: what the rows themselves are.
std::optional<double> rawRowBytes(const BenchServer& server)
{
    const BenchServer::Answer answer = server.fetchRows(false);
    if (answer.status != 200)
        return std::nullopt;
    // Only the cell bytes are summed; the row set's own framing is left out.
    const wire::RowSet rows = wire::RowSet::decode(answer.body);
    double bytes = 0;
    for (std::size_t r = 0; r < rows.rowCount(); ++r) {
        for (std::size_t f = 0; f < rows.fieldCount(); ++f)
            bytes += double(rows.value(r, f).size());
    }
    return bytes;
}
} // namespace

Figure StartupFigures::startup(XvfbDisplay& display, const BenchServer& server, int rounds)
{
    Figure f{QStringLiteral("start to main window mapped, 10k rows, TLS"), QStringLiteral("ms")};
    f.target = 1.3;
    const ClientHome home(server);
    const QProcessEnvironment clientEnv = home.environment(display);
    const QProcessEnvironment bareEnv = display.environment();
    // Warm-up: the caches of fonts, libraries and the server's encoding as a second start finds them.
    launch(display, QStringLiteral(TALENTREG_CLIENT_EXE), clientEnv, false);
    launch(display, QStringLiteral(BENCH_BARE_WINDOW_EXE), bareEnv, false);
    std::vector<double> ours, bare;
    for (int i = 0; i < rounds; ++i) {
        // Alternate which goes first, so neither always follows the other's traces in the caches.
        for (int k = 0; k < 2; ++k) {
            // When i is even the client goes first and the bare window second; when i is odd the
            // order is reversed.
            if ((i + k) % 2 == 0)
                ours.push_back(launch(display, QStringLiteral(TALENTREG_CLIENT_EXE), clientEnv, false).mapMs);
            else
                bare.push_back(launch(display, QStringLiteral(BENCH_BARE_WINDOW_EXE), bareEnv, false).mapMs);
        }
    }
    // Any launch that did not map gives -1, and the figure is skipped rather than counting that -1
    // as a time.
    if (std::count(ours.begin(), ours.end(), -1) || std::count(bare.begin(), bare.end(), -1)) {
        f.skipped = QStringLiteral("a window was not mapped");
        return f;
    }
    f.ours = median(ours);
    f.reference = median(bare);
    return f;
}

Figure StartupFigures::memory(XvfbDisplay& display, const BenchServer& server, int rounds)
{
    Figure f{QStringLiteral("private memory above a bare window, 100k rows"), QStringLiteral("MB")};
    f.target = 2;
    // The table is fetched once, before any launch, to give the reference.
    const std::optional<double> raw = rawRowBytes(server);
    if (!raw) {
        f.skipped = QStringLiteral("the table could not be fetched");
        return f;
    }
    const ClientHome home(server);
    const QProcessEnvironment clientEnv = home.environment(display);
    const QProcessEnvironment bareEnv = display.environment();
    // Only the client is warmed up here. Its result is thrown away.
    launch(display, QStringLiteral(TALENTREG_CLIENT_EXE), clientEnv, false);
    std::vector<double> ours, bare;
    for (int i = 0; i < rounds; ++i) {
        for (int k = 0; k < 2; ++k) {
            if ((i + k) % 2 == 0)
                ours.push_back(double(
                    launch(display, QStringLiteral(TALENTREG_CLIENT_EXE), clientEnv, true).privateBytes));
            else
                bare.push_back(double(
                    launch(display, QStringLiteral(BENCH_BARE_WINDOW_EXE), bareEnv, true).privateBytes));
        }
    }
    if (std::count(ours.begin(), ours.end(), -1) || std::count(bare.begin(), bare.end(), -1)) {
        f.skipped = QStringLiteral("a window was not mapped");
        return f;
    }
    // For example, a client at 60e6 bytes and a bare window at 20e6 bytes give 40 MB, where 1 MB
    // is 1e6 bytes.
    f.ours = (median(ours) - median(bare)) / 1e6;
    f.reference = *raw / 1e6;
    std::printf("  client %.1f MB, bare window %.1f MB private; rows %.1f MB raw\n", median(ours) / 1e6,
                median(bare) / 1e6, *raw / 1e6);
    return f;
}
