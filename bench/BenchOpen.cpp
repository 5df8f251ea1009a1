// Opening the candidate table against the real server, beside the sqlite3 shell reading every
// row of the same database file. For each table size it prints the client's Open time (request
// to ready in-memory table, median), the server's encode time of the first fetch, the bytes
// sent, the client's peak memory and the ratio Open / sqlite3. "first ms" is the one fetch the
// server encodes afresh; every later open of an unchanged table is served from its cache.
//
//   bench_open [N ...]        default: 1000 10000 100000
//
// The client side of each size runs in a child process so that its peak memory is its own.
#include "base/core/Exception.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TDSProviderConnection.h"
#include "platform/dataset/TSQLConnection.h"
#include "tests/util/TestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int ClientOpens = 9;
constexpr int SqliteRuns = 9;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The process's peak resident set, in KiB.
long peakKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    static const QRegularExpression hwm(QStringLiteral("^VmHWM:\\s+(\\d+)\\s+kB"),
                                        QRegularExpression::MultilineOption);
    const auto m = hwm.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

void setUp(TSQLConnection& connection, TDSProviderConnection& provider, TClientDataSet& dataSet,
           const QString& host, const QString& port, const QString& user, const QString& password)
{
    connection.DriverName = QStringLiteral("DataSnap");
    connection.Params = {
        {QStringLiteral("CommunicationProtocol"), QStringLiteral("tcp/ip")},
        {QStringLiteral("HostName"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("DatasnapContext"), QStringLiteral("datasnap/")},
        {QStringLiteral("Filters"), QStringLiteral("{}")},
        {QStringLiteral("User_Name"), user},
        {QStringLiteral("Password"), password},
        {QStringLiteral("UseTls"), QStringLiteral("false")},
    };
    provider.ServerClassName = QStringLiteral("TServerMethods1");
    provider.SQLConnection = &connection;
    dataSet.ProviderName = QStringLiteral("DataSetProvider1");
    dataSet.RemoteServer = &provider;
}

// Child: the account comes on stdin, never on the command line. Prints
// "<median open ms> <rows> <peak KiB before> <peak KiB after>".
int runClient()
{
    QTextStream in(stdin);
    const QString host = in.readLine();
    const QString port = in.readLine();
    const QString user = in.readLine();
    const QString password = in.readLine();

    TSQLConnection connection;
    TDSProviderConnection provider;
    TClientDataSet dataSet;
    setUp(connection, provider, dataSet, host, port, user, password);
    provider.Open();
    const long before = peakKib();

    std::vector<double> times;
    int rows = 0;
    for (int i = 0; i < ClientOpens; ++i) {
        QElapsedTimer timer;
        timer.start();
        dataSet.Open();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        rows = dataSet.RecordCount();
        dataSet.Close();
    }
    std::printf("%.3f %d %ld %ld\n", median(times), rows, before, peakKib());
    return 0;
}

struct Figures
{
    int rows = 0;
    double openMs = 0;
    double sqliteMs = 0;
    double encodeMs = 0;
    double firstMs = 0; // the uncached fetch, encode included
    std::size_t bytes = 0;
    long baseKib = 0;
    long peakKib = 0;
};

bool runQuietly(const QString& program, const QStringList& args, QString* error = nullptr)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

Figures measure(int count)
{
    Figures f;
    TestServer server;
    // The first start writes the settings and the account; the demo goes into its database.
    if (!server.start())
        throw Exception(QStringLiteral("the server did not start"));
    server.stop();
    QString error;
    if (!runQuietly(TestServer::serverExecutable(),
                    {QStringLiteral("create-demo"), QStringLiteral("--config"), server.configPath(),
                     QStringLiteral("--count"), QString::number(count), QStringLiteral("--force")},
                    &error))
        throw Exception(QStringLiteral("create-demo failed: %1").arg(error));
    if (!server.start())
        throw Exception(QStringLiteral("the server did not restart"));

    {
        // The first fetch after start is the uncached one: its encode time is the server's.
        TSQLConnection connection;
        TDSProviderConnection provider;
        TClientDataSet unused;
        setUp(connection, provider, unused, server.host(), QString::number(server.port()), server.user(),
              server.password());
        provider.Open();
        QElapsedTimer timer;
        timer.start();
        const TSQLConnection::Reply reply =
            connection.Get(provider.providerPath(QStringLiteral("DataSetProvider1"), QStringLiteral("rows")));
        f.firstMs = double(timer.nsecsElapsed()) / 1e6;
        if (reply.status != 200)
            throw Exception(QStringLiteral("fetch answered %1").arg(reply.status));
        f.bytes = reply.body.size();
        static const QRegularExpression dur(QStringLiteral("encode;dur=([0-9.]+)"));
        const auto m = dur.match(QString::fromStdString(reply.header("Server-Timing")));
        f.encodeMs = m.hasMatch() ? m.captured(1).toDouble() : -1;
    }

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--client")});
    const QString credentials = QStringLiteral("%1\n%2\n%3\n%4\n")
                                    .arg(server.host())
                                    .arg(server.port())
                                    .arg(server.user(), server.password());
    child.write(credentials.toUtf8());
    child.closeWriteChannel();
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        throw Exception(
            QStringLiteral("client failed: %1").arg(QString::fromLocal8Bit(child.readAllStandardError())));
    const QStringList out = QString::fromLatin1(child.readAllStandardOutput()).split(QLatin1Char(' '));
    if (out.size() != 4)
        throw Exception(QStringLiteral("client printed nothing usable"));
    f.openMs = out[0].toDouble();
    f.rows = out[1].toInt();
    f.baseKib = out[2].toLong();
    f.peakKib = out[3].trimmed().toLong();

    // The reference: the sqlite3 shell reading every row of the same file.
    const QString query = QStringLiteral("SELECT * FROM candidates");
    std::vector<double> times;
    for (int i = 0; i < SqliteRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!runQuietly(QStringLiteral("sqlite3"), {server.databasePath(), query}, &error))
            throw Exception(QStringLiteral("sqlite3 failed: %1").arg(error));
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    f.sqliteMs = median(times);
    server.stop();
    return f;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--client"))
        return runClient();

    std::vector<int> counts;
    for (const QString& a : args)
        counts.push_back(a.toInt());
    if (counts.empty())
        counts = {1000, 10000, 100000};

    try {
        std::printf("%8s %10s %10s %9s %10s %10s %12s %10s %10s %12s\n", "rows", "open ms", "sqlite3 ms",
                    "ratio", "first ms", "encode ms", "bytes", "peak MiB", "base MiB", "open us/row");
        std::fflush(stdout);
        for (const int count : counts) {
            const Figures f = measure(count);
            std::printf("%8d %10.2f %10.2f %9.2f %10.2f %10.2f %12zu %10.1f %10.1f %12.3f\n", f.rows,
                        f.openMs, f.sqliteMs, f.openMs / f.sqliteMs, f.firstMs, f.encodeMs, f.bytes,
                        double(f.peakKib) / 1024, double(f.baseKib) / 1024,
                        1000 * f.openMs / std::max(f.rows, 1));
            std::fflush(stdout);
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "bench_open: %s\n", e.what());
        return 1;
    }
    return 0;
}
