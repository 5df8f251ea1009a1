// The client against a server on this computer that misbehaves, as a broken or hostile one would:
// an answer that never ends, apply answers the client cannot read. The client stops and says so,
// and a refused answer changes nothing of what it holds.
#include "base/core/Exception.h"
#include "base/net/HttpTransport.h"
#include "base/wire/RowSet.h"
#include "base/wire/WireProtocol.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TDSProviderConnection.h"
#include "platform/dataset/TField.h"
#include "platform/dataset/TSQLConnection.h"

#include <httplib.h>

#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

namespace {
// Size of the endless answer. It is far above HttpTransport::MaxBodyBytes, so reaching the end is
// never what stops it.
constexpr std::size_t GiB = std::size_t(1) << 30;
constexpr std::size_t MiB = std::size_t(1) << 20;
// What the server may have written beyond what the client read: the sockets' buffers.
constexpr std::size_t Buffered = 64 * MiB;

// Path prefix built from the wire constants, so the server answers on the same paths the client
// asks for.
const std::string Context = "/" + std::string(wire::DefaultContext);
// The provider's base path, to which an operation name such as wire::OpRows or wire::OpApply is
// appended.
const std::string Provider =
    Context + std::string(wire::ServerClassName) + "/" + std::string(wire::ProviderName) + "/";

// A server on 127.0.0.1, in clear text, in a thread of this test (so it ends with it).
class HostileServer
{
public:
    enum class Framing
    {
        // The client can judge the size from the header alone.
        Declared, // Content-Length: the whole size, up front
        Chunked,
        // The body has no length of its own, so only a limit on reading can stop the client.
        UntilClose, // neither: the body ends when the connection does
    };

    HostileServer()
    {
        // One 64 KiB buffer is written over and over, so even a 1 GiB answer costs the server
        // almost no memory.
        m_chunk.assign(64 * 1024, 'x');
        // Binds to a free port on the loopback address before listening starts, so port() is valid
        // as soon as the constructor returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }

    ~HostileServer()
    {
        // Stopping first is what lets listen_after_bind return. Without it the join would wait
        // forever.
        m_server.stop();
        m_thread.join();
    }

    int port() const { return m_port; }

    // Answers GET and POST on `path` with `size` bytes, streamed from one small buffer.
    void serveEndless(const std::string& path, Framing framing, std::size_t size)
    {
        const auto handler = [this, framing, size](const httplib::Request&, httplib::Response& response) {
            // Called once the server is done with the provider. Its bool is ignored, and the flag
            // only tells the test that m_sent has stopped growing.
            const auto release = [this](bool) { m_finished = true; };
            // offset is the number of bytes already provided. Each call writes min(64 KiB, size -
            // offset), so the last write of a size that is not a multiple of 64 KiB is short. Once
            // offset reaches size, done() ends the body.
            const auto write = [this, size](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= size) {
                    sink.done();
                    return true;
                }
                const std::size_t n = std::min(m_chunk.size(), size - offset);
                // A failed write means the client has gone, and returning false stops the
                // provider.
                if (!sink.write(m_chunk.data(), n))
                    return false;
                // Counted only after a successful write, so sent() is what reached the socket.
                m_sent += n;
                return true;
            };
            switch (framing) {
            case Framing::Declared:
                // The whole size is given up front and becomes Content-Length.
                response.set_content_provider(
                    size, "application/octet-stream",
                    [write](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        return write(offset, sink);
                    },
                    release);
                break;
            case Framing::Chunked:
                response.set_chunked_content_provider("application/octet-stream", write, release);
                break;
            case Framing::UntilClose:
                // No size and no chunking: the body ends only when the connection closes.
                response.set_content_provider("application/octet-stream", write, release);
                break;
            }
        };
        m_server.Get(path, handler);
        m_server.Post(path, handler);
    }

    // The candidate table's provider, with an empty table of three fields, answering every apply
    // with `answer`.
    void serveTable(const std::string& answer)
    {
        m_server.Get(Context,
                     [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
        m_server.Get(Provider + std::string(wire::OpRows),
                     [](const httplib::Request&, httplib::Response& response) {
                         // The table's three fields. No rows are written, so the client opens an
                         // empty table.
                         wire::RowSetWriter rows({{"id", wire::FieldType::Integer, 0, false},
                                                  {"KH", wire::FieldType::String, 12, true},
                                                  {"sex", wire::FieldType::String, 0, false}});
                         response.set_content(rows.finish(), std::string(wire::RowSetContentType));
                     });
        m_server.Post(Provider + std::string(wire::OpApply),
                      [answer](const httplib::Request&, httplib::Response& response) {
                          // Every apply gets this same answer, whatever the request carries.
                          response.set_content(answer, std::string(wire::JsonContentType));
                      });
    }

    std::size_t sent() const { return m_sent; }
    bool finished() const { return m_finished; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::string m_chunk;
    // Atomic because the server thread writes these counters while the test thread reads them.
    std::atomic<std::size_t> m_sent{0};
    std::atomic<bool> m_finished{false};
};

HttpTransport::Endpoint endpointOf(const HostileServer& server)
{
    HttpTransport::Endpoint e;
    e.host = "127.0.0.1";
    e.port = server.port();
    e.userName = "talentreg";
    e.password = "secret";
    e.useTls = false;
    return e;
}
} // namespace

Q_DECLARE_METATYPE(HostileServer::Framing)

class TestHostileServer : public QObject
{
    Q_OBJECT

private slots:
    void endlessAnswer_data();
    void endlessAnswer();
    void answerOfExactlyTheLimit();
    void applyAnswers_data();
    void applyAnswers();
};

void TestHostileServer::endlessAnswer_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<HostileServer::Framing>("framing");
    QTest::newRow("GET, 1 GiB announced") << "GET" << HostileServer::Framing::Declared;
    QTest::newRow("GET, 1 GiB in chunks") << "GET" << HostileServer::Framing::Chunked;
    QTest::newRow("GET, 1 GiB until the connection closes") << "GET" << HostileServer::Framing::UntilClose;
    QTest::newRow("POST, 1 GiB announced") << "POST" << HostileServer::Framing::Declared;
    QTest::newRow("POST, 1 GiB in chunks") << "POST" << HostileServer::Framing::Chunked;
}

// The client reads no more than HttpTransport::MaxBodyBytes of an answer, announced or not, and
// then ends the connection, so the server's 1 GiB never reaches its memory.
void TestHostileServer::endlessAnswer()
{
    QFETCH(QString, method);
    QFETCH(HostileServer::Framing, framing);
    HostileServer server;
    // Both GET and POST reach the same handler on /big.
    server.serveEndless("/big", framing, GiB);
    HttpTransport transport(endpointOf(server));

    QString error;
    try {
        if (method == QLatin1String("GET"))
            transport.get("/big");
        else
            transport.post("/big", "{}", "application/json");
        QFAIL("the whole answer was taken");
    } catch (const ConnectionError& e) {
        error = e.message();
    }
    // The message must state the 256 MiB limit.
    QVERIFY2(error.contains(QStringLiteral("应答超过 256 MiB")), qPrintable(error));
    // Waits up to 30 s until the server has let go of the provider, so sent() is final before it
    // is compared.
    QTRY_VERIFY_WITH_TIMEOUT(server.finished(), 30000);
    const std::size_t sent = server.sent();
    // Declared sizes may only have filled socket buffers before the refusal.
    if (framing == HostileServer::Framing::Declared) {
        // Refused on its announced size, before its body was read.
        QVERIFY2(sent < Buffered, qPrintable(QString::number(sent)));
    } else {
        // The client read up to the limit: the refusal came no earlier than one 64 KiB chunk
        // before MaxBodyBytes and no later than Buffered beyond it.
        QVERIFY2(sent + 64 * 1024 > HttpTransport::MaxBodyBytes, qPrintable(QString::number(sent)));
        QVERIFY2(sent < HttpTransport::MaxBodyBytes + Buffered, qPrintable(QString::number(sent)));
    }
}

void TestHostileServer::answerOfExactlyTheLimit()
{
    HostileServer server;
    // A body of exactly MaxBodyBytes must be accepted in full, so the limit is inclusive.
    server.serveEndless("/limit", HostileServer::Framing::Chunked, HttpTransport::MaxBodyBytes);
    HttpTransport transport(endpointOf(server));
    const HttpReply reply = transport.get("/limit");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body.size(), HttpTransport::MaxBodyBytes);
}

void TestHostileServer::applyAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<int>("pending"); // changes still in the log afterwards

    // A successful result that carries the server's values for the row, including the id 41 that
    // the client never set.
    const QByteArray applied = R"({"status":"applied","row":{"id":41,"KH":"201800000001","sex":"男"}})";
    QTest::newRow("applied: the server's row is taken")
        << QByteArray(R"({"errorCount":0,"results":[)" + applied + "]}") << true << 0;
    // An empty result list is readable, but the one change stays pending.
    QTest::newRow("no result: not attempted") << QByteArray(R"({"errorCount":0,"results":[]})") << true << 1;
    QTest::newRow("failed") << QByteArray(
                                   R"({"errorCount":1,"results":[{"status":"failed","reason":"不行"}]})")
                            << true << 1;
    // Two results for one change is unreadable, and nothing is taken from either.
    QTest::newRow("more results than changes")
        << QByteArray(R"({"errorCount":0,"results":[)" + applied + "," + applied + "]}") << false << 1;
    // An errorCount of 0 with a failed result is a contradiction, so the answer is refused.
    QTest::newRow("failures miscounted")
        << QByteArray(R"({"errorCount":0,"results":[{"status":"failed","reason":"不行"}]})") << false << 1;
    QTest::newRow("unknown status") << QByteArray(R"({"errorCount":0,"results":[{"status":"done"}]})")
                                    << false << 1;
    QTest::newRow("a value of another type")
        << QByteArray(R"({"errorCount":0,"results":[{"status":"applied","row":{"id":41,"KH":true}}]})")
        << false << 1;
    QTest::newRow("a field twice")
        << QByteArray(R"({"errorCount":0,"results":[{"status":"applied","row":{"id":41,"id":42}}]})") << false
        << 1;
    QTest::newRow("not JSON") << QByteArray("<html>oops</html>") << false << 1;
}

void TestHostileServer::applyAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, readable);
    QFETCH(int, pending);

    HostileServer server;
    server.serveTable(answer.toStdString());
    const HttpTransport::Endpoint e = endpointOf(server);
    TSQLConnection connection;
    connection.DriverName = QStringLiteral("DataSnap");
    // Points the client's connection at the hostile server by way of the DataSnap driver's
    // parameters.
    connection.Params = {{QStringLiteral("HostName"), QString::fromStdString(e.host)},
                         {QStringLiteral("port"), QString::number(e.port)},
                         {QStringLiteral("User_Name"), QString::fromStdString(e.userName)},
                         {QStringLiteral("Password"), QString::fromStdString(e.password)},
                         {QStringLiteral("UseTls"), QStringLiteral("false")}};
    TDSProviderConnection provider;
    provider.ServerClassName =
        QString::fromLatin1(wire::ServerClassName.data(), qsizetype(wire::ServerClassName.size()));
    provider.SQLConnection = &connection;
    TClientDataSet data;
    data.ProviderName = QString::fromLatin1(wire::ProviderName.data(), qsizetype(wire::ProviderName.size()));
    data.RemoteServer = &provider;
    // Fetches the empty three-field table from the OpRows path.
    data.Open();
    data.Insert();
    data.FieldByName(QStringLiteral("KH"))->SetText(QStringLiteral("201800000001"));
    // One inserted row with only KH set leaves exactly one change in the log.
    data.Post();

    QString error;
    try {
        // Sends the change to the OpApply path. A readable answer, even a failed one, returns
        // without throwing.
        data.ApplyUpdates(0);
    } catch (const ConnectionError& refusal) {
        error = refusal.message();
    }
    // An error message is expected exactly when the answer cannot be read.
    QCOMPARE(error.isEmpty(), readable);
    if (!readable)
        QVERIFY2(error.startsWith(QStringLiteral("应用服务器的应答无法识别")), qPrintable(error));
    // Readable answers without an applied result, and every refused answer, keep the change for a
    // later apply.
    QCOMPARE(data.ChangeCount(), pending);
    QCOMPARE(data.RecordCount(), 1);
    QCOMPARE(data.FieldByName(QStringLiteral("KH"))->Text(), QStringLiteral("201800000001"));
    // Only an applied change takes the server's values; a refused answer leaves the row as it was.
    const bool applied = readable && pending == 0;
    QCOMPARE(data.FieldByName(QStringLiteral("id"))->Text(), applied ? QStringLiteral("41") : QString());
    QCOMPARE(data.FieldByName(QStringLiteral("sex"))->Text(), applied ? QStringLiteral("男") : QString());
}

QTEST_GUILESS_MAIN(TestHostileServer)
#include "TestHostileServer.moc"
