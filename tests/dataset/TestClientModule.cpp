/*
 * Checks that building a TClientModule1 reads the server settings from the Config singleton,
 * connects its SQL connection, provider link and client data set, and publishes itself through the
 * global ClientModule1 until it is destroyed. It also checks that each failed connection throws
 * ConnectionError with a usable message that never contains a password. initTestCase starts one
 * TestServer that every test shares and seeds one candidate through ClientFixture. Each test then
 * rewrites the ini file through writeConfig before it constructs a module. That order is required,
 * because the constructor connects right away. failureRaises runs once per row of
 * failureRaises_data.
 */
#include "base/core/Exception.h"
#include "data/ClientModuleUnit1.h"
#include "platform/core/Config.h"
#include "platform/dataset/TField.h"
#include "tests/dataset/ClientFixture.h"
#include "tests/util/TestServer.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestClientModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void opensWithSettingsFromConfig();
    void failureRaises_data();
    void failureRaises();

private:
    void writeConfig(const QString& host, int port, const QString& password);

    // Holds the ini files for the whole test case. writeConfig removes its own file each time, so
    // no state carries over from one test or row to the next.
    QTemporaryDir m_dir;
    std::unique_ptr<TestServer> m_server;
};

void TestClientModule::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_server = std::make_unique<TestServer>(QMap<QString, QString>{
        {QStringLiteral("calendar/registrationDeadline"), QStringLiteral("2099-12-31T00:00:00")}});
    QVERIFY(m_server->start());
    ClientFixture seed(*m_server);
    seed.dataSet.Open();
    seed.insertCandidate(ClientFixture::examNumber(1), QStringLiteral("张三"));
    // Sends the seeded row to the server. The test requires the call to return 0.
    QCOMPARE(seed.dataSet.ApplyUpdates(0), 0);
}

void TestClientModule::writeConfig(const QString& host, int port, const QString& password)
{
    const QString path = m_dir.filePath(QStringLiteral("talentreg.ini"));
    // Removing the old file first means the Config instance created next holds only the keys
    // written below and nothing left by an earlier row.
    QFile::remove(path);
    Config::createInstance(path);
    Config* config = Config::instance();
    config->set(Config::ServerHostName, host);
    config->set(Config::ServerPort, port);
    config->set(Config::ServerUserName, m_server->user());
    config->set(Config::ServerPassword, password);
    // TLS stays off here, which is why the expected Params leave CaFile and Fingerprint empty.
    config->set(Config::ServerUseTls, false);
}

void TestClientModule::opensWithSettingsFromConfig()
{
    writeConfig(m_server->host(), m_server->port(), m_server->password());
    // The module is held through a unique_ptr so that it can be destroyed partway through the
    // test, and the test can then check that the global is cleared.
    auto owned = std::make_unique<TClientModule1>();
    TClientModule1& module = *owned;
    QCOMPARE(module.objectName(), QStringLiteral("ClientModule1"));
    QCOMPARE(ClientModule1, &module);

    TSQLConnection* connection = module.SQLConnection1;
    QCOMPARE(connection->objectName(), QStringLiteral("SQLConnection1"));
    QCOMPARE(connection->ConnectionName, QStringLiteral("DataSnapCONNECTION"));
    QCOMPARE(connection->DriverName, QStringLiteral("DataSnap"));
    QVERIFY(!connection->LoginPrompt);
    // Every parameter the connection carries. Host, port, user and password come from the config
    // just written, the port as decimal text and UseTls as the text false.
    const QMap<QString, QString> expected = {
        {QStringLiteral("DriverUnit"), QStringLiteral("Data.DBXDataSnap")},
        {QStringLiteral("DriverName"), QStringLiteral("DataSnap")},
        {QStringLiteral("CommunicationProtocol"), QStringLiteral("tcp/ip")},
        {QStringLiteral("HostName"), m_server->host()},
        {QStringLiteral("port"), QString::number(m_server->port())},
        {QStringLiteral("DatasnapContext"), QStringLiteral("datasnap/")},
        {QStringLiteral("Filters"), QStringLiteral("{}")},
        {QStringLiteral("User_Name"), m_server->user()},
        {QStringLiteral("Password"), m_server->password()},
        {QStringLiteral("UseTls"), QStringLiteral("false")},
        {QStringLiteral("CaFile"), QString()},
        {QStringLiteral("Fingerprint"), QString()},
    };
    QCOMPARE(connection->Params, expected);
    // Asking for HOSTNAME finds the HostName entry, so parameter lookup does not depend on case.
    QCOMPARE(connection->param(QStringLiteral("HOSTNAME")), m_server->host());
    // The constructor alone leaves the connection, the provider link and the data set open. No
    // Open call comes before these checks.
    QVERIFY(connection->Connected());

    QCOMPARE(module.DSProviderConnection1->ServerClassName, QStringLiteral("TServerMethods1"));
    QCOMPARE(module.DSProviderConnection1->SQLConnection, connection);
    QVERIFY(module.DSProviderConnection1->Connected());

    TClientDataSet* dataSet = module.ClientDataSet1;
    QCOMPARE(dataSet->objectName(), QStringLiteral("ClientDataSet1"));
    QCOMPARE(dataSet->ProviderName, QStringLiteral("DataSetProvider1"));
    QCOMPARE(dataSet->RemoteServer, module.DSProviderConnection1);
    QVERIFY(dataSet->Active());
    QCOMPARE(dataSet->RecordCount(), 1);
    // Fields(1) is the second field of the single row, which holds the exam number seeded in
    // initTestCase.
    QCOMPARE(dataSet->Fields(1)->Text(), ClientFixture::examNumber(1));
    owned.reset();
    QCOMPARE(ClientModule1, nullptr);

    // The port defaults to 211 when the file does not name one.
    const QString path = m_dir.filePath(QStringLiteral("defaults.ini"));
    Config::createInstance(path);
    QCOMPARE(Config::instance()->get(Config::ServerPort).toInt(), 211);
}

void TestClientModule::failureRaises_data()
{
    QTest::addColumn<bool>("noHost");
    QTest::addColumn<bool>("serverDown");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("messagePart");

    const QString wrong = QStringLiteral("Wr0ng-pässword");
    QTest::newRow("no host") << true << false << QString() << QStringLiteral("HostName");
    QTest::newRow("wrong password") << false << false << wrong << QStringLiteral("拒绝了账户");
    // An empty string is not null, so this row writes an empty password instead of the real one.
    QTest::newRow("empty password") << false << false << QStringLiteral("") << QStringLiteral("拒绝了账户");
    QTest::newRow("server down") << false << true << QString() << QStringLiteral("无法连接应用服务器");
}

void TestClientModule::failureRaises()
{
    QFETCH(bool, noHost);
    QFETCH(bool, serverDown);
    QFETCH(QString, password);
    QFETCH(QString, messagePart);

    int port = m_server->port();
    // Starting and then stopping a second server gives a port that had a listener a moment ago and
    // now has none.
    if (serverDown) {
        // A port that just had a server on it and now has none.
        TestServer gone;
        QVERIFY(gone.start());
        port = gone.port();
        gone.stop();
    }
    writeConfig(noHost ? QString() : m_server->host(), port,
                password.isNull() ? m_server->password() : password);

    QString message;
    try {
        TClientModule1 module;
        // Construction alone must throw. Reaching this line means the connection succeeded.
        QFAIL("the module opened");
    } catch (const ConnectionError& e) {
        message = e.message();
    }
    QVERIFY2(message.contains(messagePart), qPrintable(message));
    if (noHost)
        QVERIFY2(message.contains(Config::instance()->fileName()), qPrintable(message));
    // The empty password is skipped because every string contains the empty string.
    if (!password.isEmpty())
        QVERIFY(!message.contains(password));
    QVERIFY(!message.contains(m_server->password()));
    // A constructor that throws leaves the global unset.
    QCOMPARE(ClientModule1, nullptr);
}

QTEST_GUILESS_MAIN(TestClientModule)
#include "TestClientModule.moc"
