// The encrypted channel: the server's certificate (its own or one a CA signed), and the
// client's checks, which all come before the account goes out.
#include "base/core/Exception.h"
#include "base/net/HttpTransport.h"
#include "data/ClientModuleUnit1.h"
#include "platform/core/Config.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TDSProviderConnection.h"
#include "platform/dataset/TField.h"
#include "platform/dataset/TSQLConnection.h"
#include "tests/security/RecordingTlsListener.h"
#include "tests/util/DieWithTest.h"
#include "tests/util/TestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <map>

namespace {
bool openssl(const QString& dir, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    dieWithTest(p);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("openssl %s: %s", qPrintable(args.join(QLatin1Char(' '))),
                 p.readAllStandardError().constData());
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

// openssl's own reading of the certificate, to compare the server's and client's with.
QString fingerprintOf(const QString& certificate)
{
    QByteArray out;
    if (!openssl(QDir::tempPath(), {"x509", "-in", certificate, "-noout", "-fingerprint", "-sha256"}, &out))
        return {};
    return QString::fromLatin1(out).section(QLatin1Char('='), 1).trimmed().toUpper();
}

// The three components as the data module wires them.
struct Client
{
    TSQLConnection connection;
    TDSProviderConnection provider;
    TClientDataSet dataSet;

    Client(const QString& host, quint16 port, const QString& user, const QString& password)
    {
        connection.DriverName = QStringLiteral("DataSnap");
        connection.Params = {
            {QStringLiteral("CommunicationProtocol"), QStringLiteral("tcp/ip")},
            {QStringLiteral("HostName"), host},
            {QStringLiteral("port"), QString::number(port)},
            {QStringLiteral("DatasnapContext"), QStringLiteral("datasnap/")},
            {QStringLiteral("Filters"), QStringLiteral("{}")},
            {QStringLiteral("User_Name"), user},
            {QStringLiteral("Password"), password},
        };
        provider.ServerClassName = QStringLiteral("TServerMethods1");
        provider.SQLConnection = &connection;
        dataSet.ProviderName = QStringLiteral("DataSetProvider1");
        dataSet.RemoteServer = &provider;
    }
    explicit Client(const TestServer& server)
        : Client(server.host(), server.port(), server.user(), server.password())
    {
        connection.Params[QStringLiteral("UseTls")] =
            server.tls() ? QStringLiteral("true") : QStringLiteral("false");
        connection.Params[QStringLiteral("Fingerprint")] = server.fingerprint();
    }

    // The message of the ConnectionError that Open raised; a null string when it opened.
    QString openError()
    {
        try {
            connection.Open();
        } catch (const ConnectionError& e) {
            return e.message().isNull() ? QStringLiteral("?") : e.message();
        }
        return {};
    }
};

const QString Password = QStringLiteral("s3cret-für-den-test");
} // namespace

class TestTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void selfSignedCertificateOnFirstStart();
    void pinnedClientFetchesAndApplies();
    void caSignedCertificate_data();
    void caSignedCertificate();
    void refusedBeforeAccountSent_data();
    void refusedBeforeAccountSent();
    void refusedBeforeConnecting_data();
    void refusedBeforeConnecting();
    void loopbackHosts_data();
    void loopbackHosts();
    void mismatchedChannels_data();
    void mismatchedChannels();
    void silentServerIsATimeOut_data();
    void silentServerIsATimeOut();
    void reconnectChecksTheServer_data();
    void reconnectChecksTheServer();
    void dataModuleNamesSettings_data();
    void dataModuleNamesSettings();
    void badServerSettings_data();
    void badServerSettings();
    void cipherSuites_data();
    void cipherSuites();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    std::unique_ptr<TestServer> m_tlsServer;
    // By certificate: "EC" the server's own (and the web front's), "RSA" a CA's RSA certificate.
    std::map<QString, std::unique_ptr<TestServer>> m_suiteServers;
    QString m_serverPin; // of server.crt, signed by ca.crt
};

void TestTls::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString dir = m_dir.path();
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
    for (const QString& ca : {QStringLiteral("ca"), QStringLiteral("other-ca")}) {
        QVERIFY(openssl(dir,
                        QStringList{"req", "-x509"} + ec +
                            QStringList{"-keyout", ca + ".key", "-out", ca + ".crt", "-days", "30", "-subj",
                                        "/CN=talentreg " + ca, "-addext", "basicConstraints=critical,CA:TRUE",
                                        "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
    }
    // For 127.0.0.1 only, so that "localhost" does not match it.
    QFile ext(path(QStringLiteral("server.ext")));
    QVERIFY(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    ext.close();
    QVERIFY(openssl(
        dir, QStringList{"req", "-new"} + ec +
                 QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}));
    QVERIFY(openssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                          "-CAcreateserial", "-days", "30", "-extfile", "server.ext", "-out", "server.crt"}));
    QVERIFY(openssl(dir,
                    {"pkey", "-in", "server.key", "-aes256", "-passout", "pass:x", "-out", "encrypted.key"}));
    m_serverPin = fingerprintOf(path(QStringLiteral("server.crt")));
    QCOMPARE(m_serverPin.size(), 95);

    m_tlsServer = std::make_unique<TestServer>(QMap<QString, QString>{{"tls/enabled", "true"}});
    QVERIFY(m_tlsServer->start());
}

void TestTls::selfSignedCertificateOnFirstStart()
{
    TestServer& server = *m_tlsServer;
    QVERIFY(server.tls());
    // What the server printed is what openssl reads from the file it wrote.
    const QString printed = server.fingerprint();
    QCOMPARE(printed, fingerprintOf(server.certificatePath()));
    const QString key = QDir(server.dir()).filePath(QStringLiteral("talentreg-server.key"));
    QCOMPARE(QFile::permissions(key) &
                 ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFile::Permissions());
    QByteArray names;
    QVERIFY(openssl(server.dir(),
                    {"x509", "-in", server.certificatePath(), "-noout", "-ext", "subjectAltName"}, &names));
    QVERIFY2(names.contains("IP Address:127.0.0.1") && names.contains("DNS:localhost"), names.constData());

    // Later starts keep the same certificate, and print it again.
    server.stop();
    QVERIFY(server.start());
    QCOMPARE(server.fingerprint(), printed);
}

void TestTls::pinnedClientFetchesAndApplies()
{
    Client writer(*m_tlsServer);
    writer.dataSet.Open();
    const int before = writer.dataSet.RecordCount();
    writer.dataSet.Insert();
    writer.dataSet.Fields(1)->SetText(QStringLiteral("201899990001"));
    writer.dataSet.Fields(2)->SetText(QStringLiteral("11010519491231002X"));
    writer.dataSet.Fields(3)->SetText(QStringLiteral("林晓"));
    writer.dataSet.Post();
    QCOMPARE(writer.dataSet.ApplyUpdates(0), 0);

    // The colons are optional and case does not matter.
    Client reader(*m_tlsServer);
    reader.connection.Params[QStringLiteral("Fingerprint")] =
        m_tlsServer->fingerprint().remove(QLatin1Char(':')).toLower();
    reader.dataSet.Open();
    QCOMPARE(reader.dataSet.RecordCount(), before + 1);
}

void TestTls::caSignedCertificate_data()
{
    QTest::addColumn<bool>("withPin");
    QTest::newRow("CA file") << false;
    QTest::newRow("CA file and pin") << true;
}

void TestTls::caSignedCertificate()
{
    QFETCH(bool, withPin);
    TestServer server({{"tls/enabled", "true"},
                       {"tls/certificate", path(QStringLiteral("server.crt"))},
                       {"tls/privateKey", path(QStringLiteral("server.key"))}});
    QVERIFY(server.start());
    QCOMPARE(server.fingerprint(), m_serverPin);
    QVERIFY(!QFile::exists(QDir(server.dir()).filePath(QStringLiteral("talentreg-server.crt"))));

    Client client(server);
    client.connection.Params[QStringLiteral("CaFile")] = path(QStringLiteral("ca.crt"));
    if (!withPin)
        client.connection.Params.remove(QStringLiteral("Fingerprint"));
    client.dataSet.Open();
    QVERIFY(client.dataSet.Active());
}

// Against a stand-in server that shows what reached it: a refused peer gets no request at
// all, let alone the account; the accepted rows show that it would have seen one.
void TestTls::refusedBeforeAccountSent_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("pin"); // "server", "other" or none
    QTest::addColumn<QString>("refusal");

    QTest::newRow("right pin") << "127.0.0.1" << QString() << "server" << QString();
    QTest::newRow("right CA") << "127.0.0.1"
                              << "ca.crt" << QString() << QString();
    QTest::newRow("wrong pin") << "127.0.0.1" << QString() << "other" << QStringLiteral("指纹");
    QTest::newRow("unknown CA") << "127.0.0.1"
                                << "other-ca.crt" << QString()
                                << QStringLiteral("不是由 CA 文件中的 CA 签发的");
    QTest::newRow("right CA, name not in the certificate")
        << "localhost"
        << "ca.crt" << QString() << QStringLiteral("不是为这个服务器地址签发的");
    QTest::newRow("right pin, unknown CA") << "127.0.0.1"
                                           << "other-ca.crt"
                                           << "server" << QStringLiteral("未通过验证");
    QTest::newRow("right CA, wrong pin") << "127.0.0.1"
                                         << "ca.crt"
                                         << "other" << QStringLiteral("指纹");
}

void TestTls::refusedBeforeAccountSent()
{
    QFETCH(QString, host);
    QFETCH(QString, caFile);
    QFETCH(QString, pin);
    QFETCH(QString, refusal);

    RecordingTlsListener listener(path(QStringLiteral("server.crt")), path(QStringLiteral("server.key")));
    QVERIFY(listener.isValid());
    Client client(host, listener.port(), QStringLiteral("talentreg"), Password);
    client.connection.Params[QStringLiteral("UseTls")] = QStringLiteral("true");
    if (!caFile.isEmpty())
        client.connection.Params[QStringLiteral("CaFile")] = path(caFile);
    if (pin == QLatin1String("server"))
        client.connection.Params[QStringLiteral("Fingerprint")] = m_serverPin;
    else if (pin == QLatin1String("other"))
        client.connection.Params[QStringLiteral("Fingerprint")] =
            fingerprintOf(path(QStringLiteral("other-ca.crt")));

    const QString error = client.openError();
    QCOMPARE(listener.connectionsSoFar(), 1);
    if (refusal.isEmpty()) {
        QVERIFY2(error.isNull(), qPrintable(error));
        QCOMPARE(listener.handshakes(), 1);
        QVERIFY(listener.received().contains("\r\nAuthorization: Basic "));
        return;
    }
    QVERIFY2(error.contains(refusal), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("账户没有发送")), qPrintable(error));
    QVERIFY(!error.contains(Password));
    QCOMPARE(listener.handshakes(), 0);
    QVERIFY(listener.received().isEmpty());
    QVERIFY(!client.connection.Connected());
}

// Settings that cannot give a safe channel are refused before any socket exists. The hosts
// of the first rows reach this computer through the resolver although they are not literal
// loopback addresses, so a connection attempt would show up at the listener.
void TestTls::refusedBeforeConnecting_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("useTls");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("refusal");

    const QString plain = QStringLiteral("明文");
    QTest::newRow("clear text to a TEST-NET address") << "192.0.2.1"
                                                      << "false" << QString() << QString() << plain;
    QTest::newRow("clear text to a hex address") << "0x7f000001"
                                                 << "false" << QString() << QString() << plain;
    QTest::newRow("clear text to a short address") << "127.1"
                                                   << "false" << QString() << QString() << plain;
    QTest::newRow("clear text to a number") << "2130706433"
                                            << "0" << QString() << QString() << plain;
    QTest::newRow("TLS unverified") << "127.0.0.1"
                                    << "true" << QString() << QString() << QStringLiteral("Fingerprint");
    QTest::newRow("TLS by default, unverified")
        << "192.0.2.1" << QString() << QString() << QString() << QStringLiteral("CaFile");
    QTest::newRow("fingerprint too short")
        << "127.0.0.1"
        << "true" << QString() << "AB:CD:EF" << QStringLiteral("Fingerprint");
    QTest::newRow("fingerprint not hex")
        << "127.0.0.1"
        << "true" << QString() << QString(64, QLatin1Char('g')) << QStringLiteral("Fingerprint");
    QTest::newRow("CA file missing") << "127.0.0.1"
                                     << "true"
                                     << "no-such-ca.crt" << QString() << QStringLiteral("CaFile");
    QTest::newRow("CA file not a certificate") << "127.0.0.1"
                                               << "true"
                                               << "server.ext" << QString() << QStringLiteral("CaFile");
    QTest::newRow("UseTls not a boolean") << "127.0.0.1"
                                          << "maybe" << QString() << QString() << QStringLiteral("UseTls");
}

void TestTls::refusedBeforeConnecting()
{
    QFETCH(QString, host);
    QFETCH(QString, useTls);
    QFETCH(QString, caFile);
    QFETCH(QString, pin);
    QFETCH(QString, refusal);

    RecordingTlsListener listener(path(QStringLiteral("server.crt")), path(QStringLiteral("server.key")));
    QVERIFY(listener.isValid());
    Client client(host, listener.port(), QStringLiteral("talentreg"), Password);
    if (!useTls.isNull())
        client.connection.Params[QStringLiteral("UseTls")] = useTls;
    if (!caFile.isEmpty())
        client.connection.Params[QStringLiteral("CaFile")] = path(caFile);
    if (!pin.isEmpty())
        client.connection.Params[QStringLiteral("Fingerprint")] = pin;

    const QString error = client.openError();
    QVERIFY2(error.contains(refusal), qPrintable(error));
    QVERIFY(!error.contains(Password));
    // Not a timeout or a refused connection: no attempt was made.
    QVERIFY2(!error.contains(QStringLiteral("无法连接")), qPrintable(error));
    QCOMPARE(listener.connectionsSoFar(), 0);
}

void TestTls::loopbackHosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("loopback");
    for (const char* yes : {"127.0.0.1", "127.255.3.4", "::1", "[::1]", "::ffff:127.0.0.1", "localhost",
                            "LocalHost", "localhost."})
        QTest::newRow(yes) << QString::fromLatin1(yes) << true;
    for (const char* no : {"", "128.0.0.1", "126.255.255.255", "10.0.0.1", "192.0.2.1", "::2",
                           "::ffff:10.0.0.1", "127.1", "0x7f000001", "2130706433", "localhost.example.org",
                           "127.0.0.1.example.org", "mylocalhost", " 127.0.0.1"})
        QTest::newRow(no) << QString::fromLatin1(no) << false;
}

void TestTls::loopbackHosts()
{
    QFETCH(QString, host);
    QFETCH(bool, loopback);
    QCOMPARE(HttpTransport::isLoopbackHost(host.toStdString()), loopback);
}

void TestTls::mismatchedChannels_data()
{
    QTest::addColumn<bool>("serverTls");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("TLS client, plain server") << false << QStringLiteral("TLS");
    QTest::newRow("plain client, TLS server") << true << QStringLiteral("无法连接应用服务器");
}

void TestTls::mismatchedChannels()
{
    QFETCH(bool, serverTls);
    QFETCH(QString, refusal);
    std::unique_ptr<TestServer> plain;
    if (!serverTls) {
        plain = std::make_unique<TestServer>();
        QVERIFY(plain->start());
    }
    const TestServer& server = serverTls ? *m_tlsServer : *plain;
    Client client(server);
    client.connection.Params[QStringLiteral("UseTls")] =
        serverTls ? QStringLiteral("false") : QStringLiteral("true");
    client.connection.Params[QStringLiteral("Fingerprint")] = m_serverPin;
    const QString error = client.openError();
    QVERIFY2(error.contains(refusal), qPrintable(error));
    QVERIFY(!error.contains(server.password()));
}

// A server that takes the connection and then answers nothing (a stopped process) is a time-out,
// not a server without TLS.
void TestTls::silentServerIsATimeOut_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("seconds"); // the time limit that ran out
    QTest::newRow("TLS: the handshake") << true << 3;
    QTest::newRow("clear text on this computer: the answer") << false << 10;
}

void TestTls::silentServerIsATimeOut()
{
    QFETCH(bool, tls);
    QFETCH(int, seconds);
    std::unique_ptr<TestServer> plain;
    if (!tls) {
        plain = std::make_unique<TestServer>();
        QVERIFY(plain->start());
    }
    TestServer& server = tls ? *m_tlsServer : *plain;
    Client client(server);
    QVERIFY(server.pause());
    QElapsedTimer spent;
    spent.start();
    const QString error = client.openError();
    const qint64 ms = spent.elapsed();
    QVERIFY(server.pause(false));
    QVERIFY2(error.contains(QStringLiteral("服务器没有及时应答")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("%1 秒内没有回应").arg(seconds)), qPrintable(error));
    QVERIFY2(!error.contains(QStringLiteral("无法建立 TLS 连接")), qPrintable(error));
    QVERIFY(ms >= seconds * 1000 - 100 && ms < seconds * 1000 + 3000);
    // Answering again, it is reached again.
    Client again(server);
    QVERIFY2(again.openError().isNull(), qPrintable(again.openError()));
}

// The client keeps its connection and, when the server has closed it, connects again resuming its
// TLS session; a server that cannot resume it (another process, another certificate) is checked
// against the pin in full.
void TestTls::reconnectChecksTheServer_data()
{
    QTest::addColumn<bool>("newCertificate");
    QTest::newRow("closed while idle: the same server") << false;
    QTest::newRow("restarted with another certificate") << true;
}

void TestTls::reconnectChecksTheServer()
{
    QFETCH(bool, newCertificate);
    TestServer server({{"tls/enabled", "true"}, {"server/idleTimeoutSeconds", "1"}});
    QVERIFY(server.start());
    Client client(server);
    QVERIFY2(client.openError().isNull(), qPrintable(client.openError()));
    client.dataSet.Open();
    const int rows = client.dataSet.RecordCount();
    client.dataSet.Close();
    if (newCertificate) {
        const QString pin = server.fingerprint();
        server.stop();
        QVERIFY(QFile::remove(server.certificatePath()));
        QVERIFY(QFile::remove(QDir(server.dir()).filePath(QStringLiteral("talentreg-server.key"))));
        QVERIFY(server.start());
        QVERIFY(server.fingerprint() != pin);
        QString error;
        try {
            client.dataSet.Open();
        } catch (const ConnectionError& e) {
            error = e.message();
        }
        QVERIFY2(error.contains(QStringLiteral("指纹")), qPrintable(error));
        QVERIFY(!client.dataSet.Active());
    } else {
        QThread::msleep(1500);
        client.dataSet.Open();
        QCOMPARE(client.dataSet.RecordCount(), rows);
    }
}

// The data module reads the channel from the settings file and names its keys when they
// cannot work.
void TestTls::dataModuleNamesSettings_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("useTls");
    QTest::addColumn<bool>("withPin");
    QTest::addColumn<bool>("withCaFile");
    QTest::addColumn<QStringList>("refusal"); // empty: it opens

    QTest::newRow("pinned") << "127.0.0.1" << true << true << false << QStringList();
    QTest::newRow("server's own certificate as CA file, beside the settings")
        << "127.0.0.1" << true << false << true << QStringList();
    QTest::newRow("nothing to verify with")
        << "127.0.0.1" << true << false << false
        << QStringList{"Server/Fingerprint", "Server/CaFile", "talentreg.ini"};
    QTest::newRow("clear text to another computer")
        << "192.0.2.1" << false << false << false
        << QStringList{"Server/UseTls", "192.0.2.1", "talentreg.ini"};
}

void TestTls::dataModuleNamesSettings()
{
    QFETCH(QString, host);
    QFETCH(bool, useTls);
    QFETCH(bool, withPin);
    QFETCH(bool, withCaFile);
    QFETCH(QStringList, refusal);

    QTemporaryDir settingsDir;
    const QString file = QDir(settingsDir.path()).filePath(QStringLiteral("talentreg.ini"));
    Config::createInstance(file);
    Config* config = Config::instance();
    config->set(Config::ServerHostName, host);
    config->set(Config::ServerPort, m_tlsServer->port());
    config->set(Config::ServerUserName, m_tlsServer->user());
    config->set(Config::ServerPassword, m_tlsServer->password());
    if (!useTls)
        config->set(Config::ServerUseTls, false);
    if (withPin)
        config->set(Config::ServerFingerprint, m_tlsServer->fingerprint());
    if (withCaFile) {
        QVERIFY(QFile::copy(m_tlsServer->certificatePath(), QDir(settingsDir.path()).filePath("server.crt")));
        config->set(Config::ServerCaFile, QStringLiteral("server.crt"));
    }

    QString error;
    try {
        TClientModule1 module;
        QVERIFY(module.ClientDataSet1->Active());
        QCOMPARE(module.SQLConnection1->param(QStringLiteral("UseTls")), QStringLiteral("true"));
    } catch (const ConnectionError& e) {
        error = e.message();
    }
    if (refusal.isEmpty()) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        return;
    }
    for (const QString& part : refusal)
        QVERIFY2(error.contains(part), qPrintable(error));
    QVERIFY(!error.contains(m_tlsServer->password()));
}

// The server refuses to start on TLS settings it cannot use, naming the key or the file.
void TestTls::badServerSettings_data()
{
    QTest::addColumn<QStringList>("settings");   // key, value, key, value...; "@" is the test folder
    QTest::addColumn<QString>("ownCertificate"); // copied to the server's own certificate path
    QTest::addColumn<QStringList>("message");

    QTest::newRow("certificate without key")
        << QStringList{"tls/certificate", "@/server.crt"} << QString() << QStringList{"tls/privateKey"};
    QTest::newRow("key without certificate")
        << QStringList{"tls/privateKey", "@/server.key"} << QString() << QStringList{"tls/certificate"};
    QTest::newRow("certificate file missing")
        << QStringList{"tls/certificate", "@/missing.crt", "tls/privateKey", "@/server.key"} << QString()
        << QStringList{"missing.crt"};
    QTest::newRow("not a certificate")
        << QStringList{"tls/certificate", "@/server.key", "tls/privateKey", "@/server.key"} << QString()
        << QStringList{"server.key", "不是 PEM 格式的证书"};
    QTest::newRow("key of another certificate")
        << QStringList{"tls/certificate", "@/server.crt", "tls/privateKey", "@/ca.key"} << QString()
        << QStringList{"ca.key", "不匹配"};
    QTest::newRow("encrypted key") << QStringList{"tls/certificate", "@/server.crt", "tls/privateKey",
                                                  "@/encrypted.key"}
                                   << QString() << QStringList{"encrypted.key", "未加密"};
    QTest::newRow("own certificate without its key")
        << QStringList() << "server.crt" << QStringList{"talentreg-server.key", "删除"};
    QTest::newRow("enabled not a boolean")
        << QStringList{"tls/enabled", "yes please"} << QString() << QStringList{"tls/enabled"};
}

void TestTls::badServerSettings()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, ownCertificate);
    QFETCH(QStringList, message);

    TestServer server({{"tls/enabled", "true"}});
    QVERIFY(server.start());
    server.stop();
    // Its own pair goes, so that the row's settings are what the server meets.
    QFile::remove(server.certificatePath());
    QFile::remove(QDir(server.dir()).filePath(QStringLiteral("talentreg-server.key")));
    if (!ownCertificate.isEmpty())
        QVERIFY(QFile::copy(path(ownCertificate), server.certificatePath()));
    {
        QSettings ini(server.configPath(), QSettings::IniFormat);
        for (int i = 0; i + 1 < settings.size(); i += 2)
            ini.setValue(settings[i], QString(settings[i + 1]).replace(QLatin1Char('@'), m_dir.path()));
    }

    QProcess serve;
    dieWithTest(serve);
    serve.start(TestServer::serverExecutable(),
                {QStringLiteral("serve"), QStringLiteral("--config"), server.configPath()});
    QVERIFY(serve.waitForFinished(30000));
    QCOMPARE(serve.exitCode(), 1);
    const QString err = QString::fromUtf8(serve.readAllStandardError());
    for (const QString& part : message)
        QVERIFY2(err.contains(part), qPrintable(err));
    QVERIFY(!serve.readAllStandardOutput().contains("已启动"));
}

void TestTls::cipherSuites_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("web");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("suite");
    QTest::addColumn<bool>("accepted");
    struct Suite
    {
        const char* version;
        const char* name;
        bool accepted;
    };
    // CBC (with SHA-1 or SHA-2), RSA key exchange and finite-field DHE are refused; ECDHE with
    // AES-GCM or ChaCha20-Poly1305, and TLS 1.3's own three suites, are taken.
    const Suite ec[] = {
        {"tls1_2", "ECDHE-ECDSA-AES128-SHA", false},       {"tls1_2", "ECDHE-ECDSA-AES256-SHA", false},
        {"tls1_2", "ECDHE-ECDSA-AES128-SHA256", false},    {"tls1_2", "ECDHE-ECDSA-AES256-SHA384", false},
        {"tls1_2", "ECDHE-ECDSA-AES128-CCM", false},       {"tls1_2", "ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"tls1_2", "ECDHE-ECDSA-AES256-GCM-SHA384", true}, {"tls1_2", "ECDHE-ECDSA-CHACHA20-POLY1305", true},
        {"tls1_3", "TLS_AES_128_GCM_SHA256", true},        {"tls1_3", "TLS_AES_256_GCM_SHA384", true},
        {"tls1_3", "TLS_CHACHA20_POLY1305_SHA256", true},  {"tls1_3", "TLS_AES_128_CCM_SHA256", false},
    };
    const Suite rsa[] = {
        {"tls1_2", "ECDHE-RSA-AES128-SHA", false},
        {"tls1_2", "ECDHE-RSA-AES256-SHA384", false},
        {"tls1_2", "AES128-SHA", false},
        {"tls1_2", "AES128-GCM-SHA256", false},
        {"tls1_2", "DHE-RSA-AES128-GCM-SHA256", false},
        {"tls1_2", "ECDHE-RSA-AES128-GCM-SHA256", true},
        {"tls1_2", "ECDHE-RSA-AES256-GCM-SHA384", true},
        {"tls1_2", "ECDHE-RSA-CHACHA20-POLY1305", true},
        {"tls1_3", "TLS_AES_256_GCM_SHA384", true},
    };
    for (const bool web : {false, true}) {
        for (const Suite& s : ec)
            QTest::addRow("%s EC %s", web ? "web front" : "computers", s.name)
                << QStringLiteral("EC") << web << QString::fromLatin1(s.version)
                << QString::fromLatin1(s.name) << s.accepted;
    }
    for (const Suite& s : rsa)
        QTest::addRow("computers RSA %s", s.name)
            << QStringLiteral("RSA") << false << QString::fromLatin1(s.version) << QString::fromLatin1(s.name)
            << s.accepted;
}

// What `openssl s_client` offering one suite gets from either listener.
void TestTls::cipherSuites()
{
    QFETCH(QString, certificate);
    QFETCH(bool, web);
    QFETCH(QString, version);
    QFETCH(QString, suite);
    QFETCH(bool, accepted);
    std::unique_ptr<TestServer>& server = m_suiteServers[certificate];
    if (!server) {
        QMap<QString, QString> settings{{"tls/enabled", "true"}, {"web/enabled", "true"}};
        if (certificate == QLatin1String("RSA")) {
            QVERIFY(openssl(m_dir.path(), {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                           "rsa.key", "-out", "rsa.csr", "-subj", "/CN=127.0.0.1"}));
            QVERIFY(openssl(m_dir.path(),
                            {"x509", "-req", "-in", "rsa.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                             "-CAcreateserial", "-days", "30", "-extfile", "server.ext", "-out", "rsa.crt"}));
            settings.insert(QStringLiteral("tls/certificate"), path(QStringLiteral("rsa.crt")));
            settings.insert(QStringLiteral("tls/privateKey"), path(QStringLiteral("rsa.key")));
        }
        server = std::make_unique<TestServer>(settings);
        QVERIFY(server->start());
        QVERIFY(server->webPort() != 0);
    }
    const quint16 port = web ? server->webPort() : server->port();
    QProcess client;
    dieWithTest(client);
    client.start(
        QStringLiteral("openssl"),
        {QStringLiteral("s_client"), QStringLiteral("-connect"), QStringLiteral("127.0.0.1:%1").arg(port),
         QLatin1Char('-') + version,
         version == QLatin1String("tls1_3") ? QStringLiteral("-ciphersuites") : QStringLiteral("-cipher"),
         suite});
    client.closeWriteChannel();
    QVERIFY(client.waitForFinished(30000));
    const QString said = QString::fromLatin1(client.readAllStandardOutput() + client.readAllStandardError());
    const bool negotiated = said.contains(QStringLiteral("Cipher is ") + suite);
    QVERIFY2(negotiated == accepted, qPrintable(said.left(2000)));
    QCOMPARE(client.exitCode() == 0, accepted);
}

QTEST_GUILESS_MAIN(TestTls)
#include "TestTls.moc"
