/*
 * Builds one client's connection, provider and client dataset from a test server's host, port,
 * account, TLS setting and fingerprint, chained connection to provider to dataset, and supplies
 * the exam and identity numbers the tests insert and search for.
 */
#include "tests/dataset/ClientFixture.h"

#include "platform/dataset/TField.h"
#include "tests/util/TestServer.h"

ClientFixture::ClientFixture(const TestServer& server) : ClientFixture(server, server.password()) {}

// The provider keeps the address of this object's connection, and the dataset keeps that of its
// provider, so the three members only work together inside the same fixture.
ClientFixture::ClientFixture(const TestServer& server, const QString& password)
{
    connection.ConnectionName = QStringLiteral("DataSnapCONNECTION");
    connection.DriverName = QStringLiteral("DataSnap");
    connection.Params = {
        {QStringLiteral("DriverName"), QStringLiteral("DataSnap")},
        {QStringLiteral("CommunicationProtocol"), QStringLiteral("tcp/ip")},
        {QStringLiteral("HostName"), server.host()},
        {QStringLiteral("port"), QString::number(server.port())},
        {QStringLiteral("DatasnapContext"), QStringLiteral("datasnap/")},
        {QStringLiteral("Filters"), QStringLiteral("{}")},
        {QStringLiteral("User_Name"), server.user()},
        {QStringLiteral("Password"), password},
        {QStringLiteral("UseTls"), server.tls() ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("Fingerprint"), server.fingerprint()},
    };
    provider.ServerClassName = QStringLiteral("TServerMethods1");
    provider.SQLConnection = &connection;
    dataSet.ProviderName = QStringLiteral("DataSetProvider1");
    dataSet.RemoteServer = &provider;
}

void ClientFixture::insertCandidate(const QString& kh, const QString& name, const QString& subject)
{
    dataSet.Insert();
    dataSet.Fields(1)->SetText(kh);
    dataSet.Fields(3)->SetText(name);
    // The identity number comes from the last six characters of the exam number: kh(123) gives
    // 123, while a tail that is not a number, such as one with spaces or letters, gives 0.
    dataSet.Fields(2)->SetText(identityNumber(kh.right(6).toInt()));
    dataSet.Fields(7)->SetText(subject);
    dataSet.Fields(4)->SetText(QStringLiteral("霁川一中"));
    dataSet.Fields(5)->SetText(QStringLiteral("13800000000"));
    dataSet.Fields(6)->SetText(QStringLiteral("霁川市人民路1号"));
    dataSet.Post();
}

QString ClientFixture::examNumber(int n)
{
    // Pads n to eight digits, so n = 123 gives 201800000123, twelve characters long.
    return QStringLiteral("2018%1").arg(n, 8, 10, QLatin1Char('0'));
}

QString ClientFixture::identityNumber(int n)
{
    // GB 11643: ISO 7064 MOD 11-2 over the first 17 digits.
    const QString first17 = QStringLiteral("11010520000101%1").arg(n % 1000, 3, 10, QLatin1Char('0'));
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += first17[i].digitValue() * weights[i];
    // The weighted digit sum mod 11 picks the check character: for n = 1 the sum is 61, the
    // remainder 6, the character '6'. Only n % 1000 enters the digits, so 1 and 100001 give the
    // same identity number.
    return first17 + QLatin1Char("10X98765432"[sum % 11]);
}
