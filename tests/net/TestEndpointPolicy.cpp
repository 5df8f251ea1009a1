// The one check of where the client and the console may connect, and how each program's settings
// turn its refusals into a message naming that program's own keys and file.
#include "base/core/Exception.h"
#include "base/net/EndpointPolicy.h"
#include "data/ClientModuleUnit1.h"
#include "platform/core/Config.h"
#include "staff/core/StaffSettings.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Lets QTest::addColumn and QFETCH carry Refusal values as a data column.
Q_DECLARE_METATYPE(EndpointPolicy::Refusal)

class TestEndpointPolicy : public QObject
{
    Q_OBJECT

private slots:
    // Each _data slot fills a table, and QtTest runs the slot of the same name once for each row.
    void reasons_data();
    void reasons();
    void eachProgramNamesItsKeys_data();
    void eachProgramNamesItsKeys();
    void caFileBesideTheSettings_data();
    void caFileBesideTheSettings();

private:
    // Scratch folder that holds both programs' settings files for every row of every test
    // function. The rows delete their files first, so values from an earlier row cannot carry
    // over.
    QTemporaryDir m_dir;
};

namespace {
using Refusal = EndpointPolicy::Refusal;
// A well-formed fingerprint: 31 "82:" groups and then "4E" make 32 two-digit hex pairs joined by
// colons, 95 characters in all.
const QString Pin = QStringLiteral("82:").repeated(31) + QStringLiteral("4E");
// Handed to both programs as the account's password. eachProgramNamesItsKeys checks that no
// refusal message ever contains it.
const QString Password = QStringLiteral("geheim-7Fq");
} // namespace

void TestEndpointPolicy::reasons_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("useTls");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<Refusal>("refusal");

    // 64 hex digits with no separators. The rows below show that this length is accepted, while 65
    // digits, or 64 that are not hex, are refused.
    const QString hex64 = QString(64, QLatin1Char('A'));
    // A null string stands for an unset CA file or fingerprint. It reaches the endpoint as an
    // empty std::string.
    const QString none;
    QTest::newRow("pinned") << "192.0.2.1" << 211 << true << none << hex64 << Refusal::None;
    QTest::newRow("pin with colons, lower case")
        << "192.0.2.1" << 211 << true << none << QStringLiteral("ab:").repeated(31) + QStringLiteral("ab")
        << Refusal::None;
    QTest::newRow("CA file") << "school.example" << 443 << true << "/etc/ca.crt" << none << Refusal::None;
    QTest::newRow("CA file and pin") << "school.example" << 1 << true << "/etc/ca.crt" << hex64
                                     << Refusal::None;
    // Port 65535 is the top of the accepted range. The "port 0" and "port 65536" rows show that
    // values just outside either end are refused.
    QTest::newRow("clear text to localhost")
        << "localhost" << 65535 << false << none << none << Refusal::None;
    // Any full dotted 127.x.y.z address counts as this computer, as do [::1] and the IPv4-mapped
    // loopback. The rows below show that shorthand such as 127.1 or 0x7f000001, and names other
    // than localhost, do not.
    QTest::newRow("clear text to 127.5.6.7") << "127.5.6.7" << 211 << false << none << none << Refusal::None;
    QTest::newRow("clear text to [::1]") << "[::1]" << 211 << false << none << none << Refusal::None;
    QTest::newRow("clear text to a mapped loopback")
        << "::ffff:127.0.0.1" << 211 << false << none << none << Refusal::None;
    // Without TLS there is no certificate for a pin to be checked against.
    QTest::newRow("clear text to this computer, pin malformed")
        << "127.0.0.1" << 211 << false << none << "AB:CD" << Refusal::None;

    // A host made only of spaces is refused in the same way as an empty one.
    QTest::newRow("no host") << "" << 211 << true << none << hex64 << Refusal::NoHost;
    QTest::newRow("host of spaces") << "  " << 211 << false << none << none << Refusal::NoHost;
    QTest::newRow("port 0") << "127.0.0.1" << 0 << true << none << hex64 << Refusal::BadPort;
    QTest::newRow("port 65536") << "127.0.0.1" << 65536 << true << none << hex64 << Refusal::BadPort;
    // A valid pin does not make clear text to another computer acceptable.
    QTest::newRow("clear text to another computer")
        << "192.0.2.1" << 211 << false << none << hex64 << Refusal::ClearTextToOtherHost;
    QTest::newRow("clear text to a name")
        << "localhost.example" << 211 << false << none << none << Refusal::ClearTextToOtherHost;
    QTest::newRow("clear text to a hex address")
        << "0x7f000001" << 211 << false << none << none << Refusal::ClearTextToOtherHost;
    QTest::newRow("clear text to a short address")
        << "127.1" << 211 << false << none << none << Refusal::ClearTextToOtherHost;
    // With TLS on, an empty CA file and an empty fingerprint leave nothing to check the server's
    // certificate against.
    QTest::newRow("TLS, nothing to check with")
        << "127.0.0.1" << 211 << true << none << none << Refusal::NoCertificateCheck;
    QTest::newRow("pin too short") << "127.0.0.1" << 211 << true << none << "AB:CD:EF"
                                   << Refusal::BadFingerprint;
    QTest::newRow("pin one digit long")
        << "127.0.0.1" << 211 << true << none << hex64 + QLatin1Char('A') << Refusal::BadFingerprint;
    QTest::newRow("pin not hex") << "127.0.0.1" << 211 << true << none << QString(64, QLatin1Char('g'))
                                 << Refusal::BadFingerprint;
    // A CA file does not excuse a malformed pin: with TLS on, a non-empty fingerprint must be well
    // formed.
    QTest::newRow("pin malformed beside a CA file") << "127.0.0.1" << 211 << true << "/etc/ca.crt"
                                                    << "AB" << Refusal::BadFingerprint;
}

void TestEndpointPolicy::reasons()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, useTls);
    QFETCH(QString, caFile);
    QFETCH(QString, fingerprint);
    QFETCH(Refusal, refusal);

    // Built field by field, so the policy sees exactly the row's values with no settings file in
    // between.
    HttpTransport::Endpoint e;
    e.host = host.toStdString();
    e.port = port;
    e.useTls = useTls;
    e.caFile = caFile.toStdString();
    e.fingerprint = fingerprint.toStdString();
    QCOMPARE(EndpointPolicy::check(e), refusal);
    // The transport itself refuses the same, before it opens a socket.
    if (refusal != Refusal::None) {
        // Every refused row must make the HttpTransport constructor throw ConnectionError. Its
        // message must equal what EndpointPolicy::message gives for the same refusal and endpoint
        // with default Names, so the transport and the policy agree.
        try {
            HttpTransport transport(e);
            QFAIL("the transport took it");
        } catch (const ConnectionError& error) {
            QCOMPARE(error.message(), EndpointPolicy::message(refusal, e, EndpointPolicy::Names()));
        }
    }
}

// Each program's settings, each refusal they can lead to, and what its message must name besides
// the program's own file. (The port is ranged by the settings file itself: a bad one is warned
// about and not used, so it never reaches the policy.)
void TestEndpointPolicy::eachProgramNamesItsKeys_data()
{
    // Selects which program's settings are written and which of its objects is expected to refuse.
    QTest::addColumn<bool>("console"); // else the client, through its data module
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("useTls");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<QStringList>("named");

    const QString none;
    // Every case is added twice. The row name starts with "client" or "console", so a failure
    // shows which program fell short.
    for (const bool console : {false, true}) {
        // Adds the row with its name and console column, then returns the QTestData so the
        // remaining columns can be streamed on.
        const auto row = [console](const char* name) -> QTestData& {
            return QTest::addRow("%s: %s", console ? "console" : "client", name) << console;
        };
        // The pin is well formed here, so an empty host is the only fault.
        row("no host") << none << true << none << Pin << QStringList{"Server/HostName"};
        row("clear text to another computer")
            << "192.0.2.1" << false << none << none
            << QStringList{"Server/UseTls=false", "192.0.2.1", "明文", "Server/Fingerprint", "Server/CaFile"};
        row("nothing to check the certificate with")
            << "192.0.2.1" << true << none << none << QStringList{"Server/Fingerprint", "Server/CaFile"};
        row("malformed fingerprint") << "192.0.2.1" << true << none << "AB:CD"
                                     << QStringList{"Server/Fingerprint", "证书指纹"};
    }
}

void TestEndpointPolicy::eachProgramNamesItsKeys()
{
    QFETCH(bool, console);
    QFETCH(QString, host);
    QFETCH(bool, useTls);
    QFETCH(QString, caFile);
    QFETCH(QString, fingerprint);
    QFETCH(QStringList, named);

    // Each program gets its own file name inside the shared scratch folder.
    const QString file =
        QDir(m_dir.path())
            .filePath(console ? QStringLiteral("talentreg-staff.ini") : QStringLiteral("talentreg.ini"));
    // Starting from no file means only the keys set below are present.
    QFile::remove(file);
    QString error;
    try {
        if (console) {
            StaffSettings settings(file);
            settings.set(StaffSettings::ServerHostName, host);
            settings.set(StaffSettings::ServerUseTls, useTls);
            settings.set(StaffSettings::ServerCaFile, caFile);
            settings.set(StaffSettings::ServerFingerprint, fingerprint);
            // For the console, endpoint() is where the refusal is expected to surface. Its result
            // is not used.
            settings.endpoint(QStringLiteral("张老师"), Password);
        } else {
            // For the client, Config is a single instance opened on this file. Building the data
            // module afterwards is what should throw.
            Config::createInstance(file);
            Config* config = Config::instance();
            config->set(Config::ServerHostName, host);
            config->set(Config::ServerUseTls, useTls);
            config->set(Config::ServerCaFile, caFile);
            config->set(Config::ServerFingerprint, fingerprint);
            config->set(Config::ServerUserName, QStringLiteral("baoming"));
            config->set(Config::ServerPassword, Password);
            TClientModule1 module;
        }
        // Reached only if nothing above threw.
        QFAIL("it would connect");
    } catch (const ConnectionError& e) {
        error = e.message();
    }
    // Each expected part, plus the settings file's own path in native separators, must appear in
    // the message. It is printed when a part is missing.
    for (const QString& part : named + QStringList{QDir::toNativeSeparators(file)})
        QVERIFY2(error.contains(part), qPrintable(error));
    // Keys and values may be named, but the password never may.
    QVERIFY(!error.contains(Password));
}

void TestEndpointPolicy::caFileBesideTheSettings_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("path"); // relative to the settings' folder, or absolute
    QTest::newRow("a name") << "ca.crt"
                            << "ca.crt";
    QTest::newRow("a relative path") << "certs/ca.crt"
                                     << "certs/ca.crt";
    // The setting is trimmed before it is resolved.
    QTest::newRow("spaces around it") << "  ca.crt "
                                      << "ca.crt";
    QTest::newRow("absolute") << "/etc/talentreg/ca.crt"
                              << "/etc/talentreg/ca.crt";
}

// Both programs find a relative CA file beside their settings file, whatever the working folder.
void TestEndpointPolicy::caFileBesideTheSettings()
{
    QFETCH(QString, setting);
    QFETCH(QString, path);
    const QDir dir(m_dir.path());
    // Relative settings resolve against the settings folder, not the working folder. For example,
    // "certs/ca.crt" in /tmp/x gives /tmp/x/certs/ca.crt. Absolute settings pass through cleanPath
    // unchanged.
    const QString expected = QDir::cleanPath(dir.absoluteFilePath(path));
    // Both files are removed so that only the keys set below apply.
    for (const char* name : {"talentreg.ini", "talentreg-staff.ini"})
        QFile::remove(dir.filePath(QString::fromLatin1(name)));

    Config::createInstance(dir.filePath(QStringLiteral("talentreg.ini")));
    Config* config = Config::instance();
    config->set(Config::ServerHostName, QStringLiteral("school.example"));
    config->set(Config::ServerCaFile, setting);
    // The client resolves the path when it builds its endpoint, and needs only a host besides.
    QCOMPARE(QString::fromStdString(config->endpoint().caFile), expected);

    StaffSettings staff(dir.filePath(QStringLiteral("talentreg-staff.ini")));
    staff.set(StaffSettings::ServerHostName, QStringLiteral("school.example"));
    staff.set(StaffSettings::ServerCaFile, setting);
    // The console's endpoint also takes a user name and password, but only its caFile is compared.
    QCOMPARE(QString::fromStdString(staff.endpoint(QStringLiteral("张老师"), Password).caFile), expected);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestEndpointPolicy)
#include "TestEndpointPolicy.moc"
