/*
 * Runs the bench's child processes and the parent's side of talking to them. The parent builds the
 * hand-over text with handOver(), launches this same program in a child mode with start(), and
 * reads the child's answers with readLine(). The child reads the same lines back with
 * readHandOver() and opens a TLS connection pinned to the handed fingerprint. It then either posts
 * a batch of registrations after a "go" line, or, for each "open" line, registers one candidate
 * and times a dataset Open. Each registration is one JSON change log from registration(), posted
 * to the provider's apply path.
 */
#include "bench/perf/BenchClient.h"

#include "tests/util/DieWithTest.h"

#include "base/core/Exception.h"
#include "base/wire/WireProtocol.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TDSProviderConnection.h"
#include "platform/dataset/TSQLConnection.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextStream>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>

BenchClient::HandOver BenchClient::readHandOver()
{
    // The seven lines must come in the same order handOver() writes them. A port, first or count
    // line that is not a number makes std::stoi or std::stoll throw. That exception is not the
    // Exception type the run methods catch.
    HandOver h;
    std::string line;
    std::getline(std::cin, h.endpoint.host);
    std::getline(std::cin, line);
    h.endpoint.port = std::stoi(line);
    std::getline(std::cin, h.endpoint.userName);
    std::getline(std::cin, h.endpoint.password);
    std::getline(std::cin, h.endpoint.fingerprint);
    std::getline(std::cin, line);
    h.first = std::stoll(line);
    std::getline(std::cin, line);
    h.count = std::stoi(line);
    return h;
}

void BenchClient::configure(TSQLConnection& connection, const HttpTransport::Endpoint& e)
{
    connection.DriverName = QStringLiteral("DataSnap");
    connection.Params = {
        {QStringLiteral("CommunicationProtocol"), QStringLiteral("tcp/ip")},
        {QStringLiteral("HostName"), QString::fromStdString(e.host)},
        {QStringLiteral("port"), QString::number(e.port)},
        {QStringLiteral("DatasnapContext"), QStringLiteral("datasnap/")},
        {QStringLiteral("Filters"), QStringLiteral("{}")},
        {QStringLiteral("User_Name"), QString::fromStdString(e.userName)},
        {QStringLiteral("Password"), QString::fromStdString(e.password)},
        {QStringLiteral("UseTls"), QStringLiteral("true")},
        {QStringLiteral("Fingerprint"), QString::fromStdString(e.fingerprint)},
    };
}

namespace {
const QString ApplyPath = QStringLiteral("TServerMethods1/DataSetProvider1/apply");

// Success needs both HTTP 200 and an object body whose errorCount is 0. A missing errorCount
// counts as -1 and so as a refusal.
bool registerOne(TSQLConnection& connection, qint64 number)
{
    const TSQLConnection::Reply reply =
        connection.Post(ApplyPath, BenchClient::registration(number), std::string(wire::JsonContentType));
    if (reply.status != 200)
        return false;
    // With exceptions turned off, a body that is not JSON gives a discarded value, so is_object()
    // is false and parse does not throw.
    const auto answer = nlohmann::json::parse(reply.body, nullptr, false);
    return answer.is_object() && answer.value("errorCount", -1) == 0;
}

// The caller must pass at least 17 digit characters. Each digit is multiplied by its weight, and
// the sum modulo 11 picks one character of the 11-character string.
char checkCharacter(const std::string& first17)
{
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += (first17[std::size_t(i)] - '0') * weights[i];
    return "10X98765432"[sum % 11];
}
} // namespace

std::string BenchClient::registration(qint64 number)
{
    char kh[16];
    // The modulo keeps eight digits of the number. For example, 123 gives "201900000123".
    std::snprintf(kh, sizeof kh, "2019%08lld", number % 100000000);
    char first17[24];
    // The 14 fixed digits plus three digits of the number make exactly 17 characters. For example,
    // 1234 appends "234", so numbers 1000 apart share this prefix.
    std::snprintf(first17, sizeof first17, "11010520030115%03lld", number % 1000);
    std::string sfz(first17, 17);
    sfz += checkCharacter(sfz);
    const nlohmann::json change = {{"kind", "insert"},
                                   {"values",
                                    {{"KH", kh},
                                     {"sfz", sfz},
                                     {"studentname", "王小明"},
                                     {"school", "霁川市第一中学"},
                                     {"tel", "13800138000"},
                                     {"addr", "霁川市河东区解放路12号"},
                                     {"zhuanye", "篮球        "}}}};
    // maxErrors 0 lets the server accept no failed change, and the one insert is the whole change
    // log.
    return nlohmann::json{{"maxErrors", 0}, {"changes", nlohmann::json::array({change})}}.dump();
}

int BenchClient::runRegistrations()
{
    const HandOver h = readHandOver();
    TSQLConnection connection;
    configure(connection, h.endpoint);
    try {
        // Connected before the clock starts, as the shells of the reference are; the idle kept
        // connection holds no worker of the server meanwhile.
        connection.Open();
        std::printf("ready\n");
        std::fflush(stdout);
        std::string go;
        // Any line releases the batch, and so does end of input, so the timing starts only when
        // the parent chooses.
        std::getline(std::cin, go);
        // A count of zero or less sends nothing but still reports "done". The first refusal ends
        // the run with exit code 1, and later numbers are never sent.
        for (int i = 0; i < h.count; ++i) {
            if (!registerOne(connection, h.first + i)) {
                std::fprintf(stderr, "bench_perf: registration %lld was refused\n", h.first + i);
                return 1;
            }
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "bench_perf: %s\n", e.what());
        return 1;
    }
    std::printf("done\n");
    return 0;
}

int BenchClient::runOpens()
{
    const HandOver h = readHandOver();
    TSQLConnection connection;
    TDSProviderConnection provider;
    TClientDataSet dataSet;
    configure(connection, h.endpoint);
    provider.ServerClassName = QStringLiteral("TServerMethods1");
    provider.SQLConnection = &connection;
    dataSet.ProviderName = QStringLiteral("DataSetProvider1");
    dataSet.RemoteServer = &provider;
    try {
        provider.Open();
        qint64 number = h.first;
        std::string command;
        // Any line other than "open", or end of input, ends the loop with exit code 0. This is how
        // the parent stops the child.
        while (std::getline(std::cin, command) && command == "open") {
            // The number goes up after every registration, so each insert uses a new exam number
            // starting at first. The timed Open that follows is therefore always the first fetch
            // after a write.
            if (!registerOne(connection, number++)) {
                std::fprintf(stderr, "bench_perf: the registration was refused\n");
                return 1;
            }
            QElapsedTimer timer;
            timer.start();
            dataSet.Open();
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            // The row count is read before Close, so it includes the candidate just registered.
            const int rows = dataSet.RecordCount();
            dataSet.Close();
            std::printf("%.3f %d\n", ms, rows);
            std::fflush(stdout);
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "bench_perf: %s\n", e.what());
        return 1;
    }
    return 0;
}

QByteArray BenchClient::handOver(const HttpTransport::Endpoint& e, qint64 firstNumber, int count)
{
    // Seven newline-ended lines in readHandOver's order: host, port, user, password, fingerprint,
    // first number, count.
    return QStringLiteral("%1\n%2\n%3\n%4\n%5\n%6\n%7\n")
        .arg(QString::fromStdString(e.host))
        .arg(e.port)
        .arg(QString::fromStdString(e.userName), QString::fromStdString(e.password),
             QString::fromStdString(e.fingerprint))
        .arg(firstNumber)
        .arg(count)
        .toUtf8();
}

bool BenchClient::start(QProcess& child, const QString& mode, const QByteArray& handOver)
{
    // The child's stderr goes straight to the parent's, so its "bench_perf:" messages show without
    // being read. Only stdout carries the line protocol.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dieWithTest(child);
    child.start(QCoreApplication::applicationFilePath(), {mode});
    // Both waits are capped at 10 s. A child that does not start, or that does not take the
    // hand-over in time, makes start() return false.
    if (!child.waitForStarted(10000))
        return false;
    child.write(handOver);
    return child.waitForBytesWritten(10000);
}

QByteArray BenchClient::readLine(QProcess& child, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!child.canReadLine()) {
        if (deadline.hasExpired() || child.state() != QProcess::Running)
            return {};
        // The wait is at least 1 ms, because waitForReadyRead treats 0 as "return at once" and -1
        // as "wait forever". An empty result cannot tell a timeout or an exited child from an
        // empty line.
        child.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return child.readLine().trimmed();
}
