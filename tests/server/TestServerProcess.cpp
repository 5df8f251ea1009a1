// The real talentreg-server over loopback: what only the socket layer and the process show.
#include "IdentityNumber.h"
#include "RowSet.h"
#include "TestServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTcpSocket>
#include <QtTest>

#include <latch>
#include <thread>

using nlohmann::json;

namespace {
const std::string Prefix = "/datasnap/TServerMethods1/DataSetProvider1/";

std::unique_ptr<httplib::Client> client(const TestServer& server)
{
    auto c = std::make_unique<httplib::Client>(server.host().toStdString(), server.port());
    c->set_basic_auth(server.user().toStdString(), server.password().toStdString());
    c->set_read_timeout(10, 0);
    return c;
}

wire::RowSet fetchRows(const TestServer& server)
{
    const auto res = client(server)->Get((Prefix + "rows").c_str());
    if (!res || res->status != 200)
        throw std::runtime_error("rows not served");
    return wire::RowSet::decode(res->body);
}

json applyInsert(httplib::Client& c, const std::string& kh)
{
    const json log = {
        {"maxErrors", 0},
        {"changes", json::array({{{"kind", "insert"}, {"values", {{"KH", kh}, {"studentname", "李雷"}}}}})}};
    const auto res = c.Post((Prefix + "apply").c_str(), log.dump(), "application/json");
    if (!res || res->status != 200)
        return json();
    return json::parse(res->body);
}

bool hasKh(const wire::RowSet& rs, std::string_view kh)
{
    for (std::size_t r = 0; r < rs.rowCount(); ++r) {
        if (rs.value(r, 1) == kh)
            return true;
    }
    return false;
}

// Sends raw bytes and reads one response (headers and Content-Length body).
QByteArray rawExchange(const TestServer& server, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(server.host(), server.port());
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    socket.flush();
    QByteArray got;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const qsizetype end = got.indexOf("\r\n\r\n");
        if (end >= 0) {
            const qsizetype at = got.toLower().indexOf("content-length:");
            const qsizetype length =
                at >= 0 ? got.mid(at + 15, got.indexOf("\r\n", at) - at - 15).trimmed().toLongLong() : 0;
            if (got.size() >= end + 4 + length)
                return got.left(end + 4 + length);
        }
        if (!socket.waitForReadyRead(200) && socket.state() != QAbstractSocket::ConnectedState)
            break;
        got += socket.readAll();
    }
    return got;
}

QByteArray authorization(const TestServer& server)
{
    return "Authorization: Basic " +
           (server.user() + QLatin1Char(':') + server.password()).toUtf8().toBase64() + "\r\n";
}

int runServer(const QStringList& args, QByteArray* err = nullptr, const QByteArray& input = {})
{
    QProcess p;
    p.start(TestServer::serverExecutable(), args);
    p.waitForStarted();
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
} // namespace

class TestServerProcess : public QObject
{
    Q_OBJECT

private slots:
    void chunkedBodyRefused();
    void overLimitBodyRefusedUnread();
    void appliedRowSurvivesKill();
    void concurrentInsertsOfOneKh();
    void demoDatabaseAndPhotos();
    void accountStoredAsHashOnly();
    void badSettingsRefused_data();
    void badSettingsRefused();
    void portInUse();
};

void TestServerProcess::chunkedBodyRefused()
{
    TestServer server;
    QVERIFY(server.start());
    const QByteArray body = R"({"maxErrors":0,"changes":[{"kind":"insert","values":{"KH":"201844444444"}}]})";
    const QByteArray request = "POST /datasnap/TServerMethods1/DataSetProvider1/apply HTTP/1.1\r\n"
                               "Host: 127.0.0.1\r\n" +
                               authorization(server) +
                               "Content-Type: application/json\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n" +
                               QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
    const QByteArray answer = rawExchange(server, request);
    QVERIFY2(answer.startsWith("HTTP/1.1 411"), answer.constData());
    QVERIFY(answer.contains("\"error\""));
    // Nothing written, and the server goes on serving.
    QVERIFY(!hasKh(fetchRows(server), "201844444444"));
    QCOMPARE(applyInsert(*client(server), "201844444445")["results"][0]["status"], json("applied"));
}

void TestServerProcess::overLimitBodyRefusedUnread()
{
    TestServer server({{QStringLiteral("server/maxBodyBytes"), QStringLiteral("4096")}});
    QVERIFY(server.start());
    // Only the headers go out: the answer must come without the server waiting for the body,
    // whether or not the client waits for "100 Continue".
    for (const QByteArray& expect : {QByteArray(), QByteArray("Expect: 100-continue\r\n")}) {
        const QByteArray request = "POST /datasnap/TServerMethods1/DataSetProvider1/apply HTTP/1.1\r\n"
                                   "Host: 127.0.0.1\r\n" +
                                   authorization(server) + expect +
                                   "Content-Type: application/json\r\n"
                                   "Content-Length: 100000000\r\n\r\n";
        const QByteArray answer = rawExchange(server, request);
        QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.constData());
        // The server's own explanation, sized: refused by its screen, not by the library after reading.
        QVERIFY(answer.contains("\"error\""));
        QVERIFY(answer.toLower().contains("content-length:"));
    }

    // A body a little over the limit, sent whole, is refused as well.
    auto c = client(server);
    const std::string big(5000, ' ');
    const auto res = c->Post((Prefix + "apply").c_str(), big, "application/json");
    QVERIFY(res);
    QCOMPARE(res->status, 413);
    QCOMPARE(fetchRows(server).rowCount(), std::size_t(0));
}

void TestServerProcess::appliedRowSurvivesKill()
{
    TestServer server;
    QVERIFY(server.start());
    {
        auto c = client(server);
        const json answer = applyInsert(*c, "201833333333");
        QCOMPARE(answer["results"][0]["status"], json("applied"));
    }
    // No chance to flush or close anything.
    const quint16 port = server.port();
    server.kill();
    QVERIFY(server.start());
    QCOMPARE(server.port(), port);
    const wire::RowSet rs = fetchRows(server);
    QCOMPARE(rs.rowCount(), std::size_t(1));
    QVERIFY(hasKh(rs, "201833333333"));
}

void TestServerProcess::concurrentInsertsOfOneKh()
{
    TestServer server;
    QVERIFY(server.start());
    constexpr int Rounds = 8;
    for (int round = 0; round < Rounds; ++round) {
        const std::string kh = "20182222220" + std::to_string(round);
        json answers[2];
        std::latch ready(2);
        auto racer = [&](int i) {
            auto c = client(server);
            ready.arrive_and_wait();
            answers[i] = applyInsert(*c, kh);
        };
        std::thread a(racer, 0);
        std::thread b(racer, 1);
        a.join();
        b.join();
        int applied = 0;
        for (const json& answer : answers) {
            QVERIFY(!answer.is_null());
            const json& result = answer["results"][0];
            if (result["status"] == "applied") {
                ++applied;
            } else {
                QCOMPARE(result["status"], json("failed"));
                QVERIFY(QString::fromStdString(result["reason"].get<std::string>())
                            .contains(QStringLiteral("已被报名")));
            }
        }
        QCOMPARE(applied, 1);
    }
    QCOMPARE(fetchRows(server).rowCount(), std::size_t(Rounds));
}

void TestServerProcess::demoDatabaseAndPhotos()
{
    TestServer server;
    QVERIFY(server.start());
    server.stop();
    const QStringList demo = {QStringLiteral("create-demo"), QStringLiteral("--config"), server.configPath()};
    QCOMPARE(runServer(demo), 0);
    // A database with candidates is not overwritten by accident.
    QByteArray err;
    QVERIFY(runServer(demo, &err) != 0);
    QVERIFY(QString::fromUtf8(err).contains(QStringLiteral("--force")));
    QCOMPARE(runServer(demo + QStringList{QStringLiteral("--force")}), 0);
    QVERIFY(server.start());

    const wire::RowSet rs = fetchRows(server);
    QVERIFY(rs.rowCount() >= 24 && rs.rowCount() <= 60);
    const QSet<QString> subjects = {"男篮",         "女排",     "健美操",       "乒乓球", "声乐",
                                    "器乐        ", "民族舞蹈", "素描        ", "国画",   "播音主持"};
    QSet<std::string> numbers;
    int passed = 0, withPhoto = 0;
    std::string photoKey;
    std::string missingKey;
    for (std::size_t r = 0; r < rs.rowCount(); ++r) {
        const std::string kh(rs.value(r, 1));
        QVERIFY(kh.size() == 12 && kh.find_first_not_of("0123456789") == std::string::npos);
        numbers.insert(kh);
        const std::string_view sfz = rs.value(r, 2);
        QVERIFY2(IdentityNumber::isValid(sfz), std::string(sfz).c_str());
        QCOMPARE(QString::fromUtf8(rs.value(r, 9).data(), qsizetype(rs.value(r, 9).size())),
                 (sfz[16] - '0') % 2 ? QStringLiteral("男") : QStringLiteral("女"));
        QVERIFY(
            subjects.contains(QString::fromUtf8(rs.value(r, 7).data(), qsizetype(rs.value(r, 7).size()))));
        QVERIFY(!rs.isNull(r, 3) && !rs.isNull(r, 8) && !rs.isNull(r, 10));
        passed += rs.value(r, 12) == "合格";
        if (!rs.isNull(r, 13)) {
            ++withPhoto;
            photoKey = std::string(rs.value(r, 13));
        }
    }
    QCOMPARE(std::size_t(numbers.size()), rs.rowCount());
    QVERIFY(passed > 0 && std::size_t(passed) < rs.rowCount());
    QVERIFY(withPhoto > int(rs.rowCount()) / 2 && std::size_t(withPhoto) < rs.rowCount());

    auto c = client(server);
    const auto photo = c->Get((Prefix + "photo/" + photoKey).c_str());
    QVERIFY(photo);
    QCOMPARE(photo->status, 200);
    QCOMPARE(photo->get_header_value("Content-Type"), std::string("image/jpeg"));
    QVERIFY(photo->body.size() > 200);
    QVERIFY(photo->body.rfind("\xFF\xD8\xFF", 0) == 0);
    const auto none = c->Get((Prefix + "photo/no-such-key").c_str());
    QVERIFY(none);
    QCOMPARE(none->status, 404);
}

void TestServerProcess::accountStoredAsHashOnly()
{
    TestServer server;
    QVERIFY(server.start());
    QFile ini(server.configPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    QVERIFY(!text.contains(server.password().toUtf8()));
    QVERIFY(text.contains("$argon2id$"));
    QCOMPARE(ini.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
             QFile::Permissions());

    httplib::Client wrong(server.host().toStdString(), server.port());
    wrong.set_basic_auth(server.user().toStdString(), "guess");
    const auto res = wrong.Get((Prefix + "rows").c_str());
    QVERIFY(res);
    QCOMPARE(res->status, 401);
    QVERIFY(res->body.find("TRRS") == std::string::npos);
}

void TestServerProcess::badSettingsRefused_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("port") << "server/port"
                          << "70000";
    QTest::newRow("listen") << "server/listen"
                            << "somewhere";
    QTest::newRow("body limit") << "server/maxBodyBytes"
                                << "lots";
    QTest::newRow("deadline") << "calendar/registrationDeadline"
                              << "June 18";
    QTest::newRow("score start") << "calendar/scoreStart"
                                 << "2018-13-01T00:00:00";
    QTest::newRow("required server field") << "rules/requiredFields"
                                           << "KH,ceshihege";
    QTest::newRow("required unknown field") << "rules/requiredFields"
                                            << "email";
    QTest::newRow("max score") << "rules/maxScore"
                               << "-5";
    QTest::newRow("hash") << "account/passwordHash"
                          << "plain";
}

void TestServerProcess::badSettingsRefused()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    TestServer server({{key, value}});
    // set-password writes the hash itself; put the bad one back afterwards.
    if (key.startsWith(QLatin1String("account/"))) {
        QVERIFY(server.start());
        server.stop();
        QSettings(server.configPath(), QSettings::IniFormat).setValue(key, value);
    }
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("TestServer: the server did not start")));
    QVERIFY(!server.start());
    QByteArray err;
    QCOMPARE(runServer({QStringLiteral("serve"), QStringLiteral("--config"), server.configPath()}, &err), 1);
    QVERIFY2(QString::fromUtf8(err).contains(key.section(QLatin1Char('/'), 1)), err.constData());
}

void TestServerProcess::portInUse()
{
    TestServer first;
    QVERIFY(first.start());
    TestServer second({{QStringLiteral("server/port"), QString::number(first.port())}});
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("TestServer: the server did not start")));
    QVERIFY(!second.start());
    QByteArray err;
    QCOMPARE(runServer({QStringLiteral("serve"), QStringLiteral("--config"), second.configPath()}, &err), 1);
    QVERIFY2(QString::fromUtf8(err).contains(QString::number(first.port())), err.constData());
    // The first one is untouched.
    QCOMPARE(fetchRows(first).rowCount(), std::size_t(0));
}

QTEST_GUILESS_MAIN(TestServerProcess)
#include "TestServerProcess.moc"
