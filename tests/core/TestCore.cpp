/*
 * Exercises the low-level pieces under the client: the RowSet wire table and its writer, the
 * Zstandard encoder and size-limited decoder, the Config settings file, the event dispatcher that
 * turns escaping exceptions into error boxes, and the application title. encodedTable() produces a
 * small two-row table that several tests reuse, both as a RowSet body and as input to compression.
 * Config tests create a fresh instance on a temporary file and read it back. The warnings test
 * swaps in a message handler around creation and reads. Dispatcher tests capture message boxes
 * rather than showing them, so capture starts before run() and stops after takeCaptured().
 */
#include "base/core/Exception.h"
#include "base/wire/RowSet.h"
#include "base/wire/ZstdDecoder.h"
#include "base/wire/ZstdEncoder.h"
#include "platform/core/Config.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/MessageBox.h"

#include <zstd.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestCore : public QObject
{
    Q_OBJECT

private slots:
    void rowSetRoundTrip();
    void rowSetRejectsMalformed_data();
    void rowSetRejectsMalformed();
    void zstdRoundTrip();
    void zstdRefusesBadOrOversized_data();
    void zstdRefusesBadOrOversized();
    void configDefaultsAndPermissions();
    void configWarnings_data();
    void configWarnings();
    void dispatcherShowsEscapingFailures_data();
    void dispatcherShowsEscapingFailures();
    void applicationTitle();
};

namespace {
// The schema that encodedTable() writes, and that rowSetRoundTrip compares the decoded fields
// against.
wire::FieldList twoFields()
{
    return {{"id", wire::FieldType::Integer, 0, false}, {"KH", wire::FieldType::String, 12, true}};
}

// Values are added row by row across the fields. With two fields, four calls make two rows, and
// the second row has a null string column.
std::string encodedTable()
{
    wire::RowSetWriter w(twoFields());
    w.addValue("1");
    w.addValue("201800000001");
    w.addValue("2");
    w.addNull();
    return w.finish();
}
} // namespace

void TestCore::rowSetRoundTrip()
{
    const wire::RowSet rs = wire::RowSet::decode(encodedTable());
    QCOMPARE(rs.fields(), twoFields());
    QCOMPARE(rs.rowCount(), std::size_t(2));
    QCOMPARE(QString::fromStdString(std::string(rs.value(0, 1))), QStringLiteral("201800000001"));
    QVERIFY(!rs.isNull(0, 1));
    QVERIFY(rs.isNull(1, 1));
    // A null reads back as an empty value; only isNull() tells it apart from an empty string.
    QVERIFY(rs.value(1, 1).empty());

    // Trailing spaces and multi-byte text survive unchanged.
    wire::RowSetWriter w({{"zhuanye", wire::FieldType::String, 0, false}});
    w.addValue("器乐        ");
    const wire::RowSet one = wire::RowSet::decode(w.finish());
    QCOMPARE(std::string(one.value(0, 0)), std::string("器乐        "));
}

void TestCore::rowSetRejectsMalformed_data()
{
    QTest::addColumn<QByteArray>("body");
    const std::string good = encodedTable();
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("wrong magic") << QByteArray("XXXX\x01\0\0\0\0", 9);
    QTest::newRow("truncated") << QByteArray::fromStdString(good.substr(0, good.size() - 3));
    QTest::newRow("trailing bytes") << QByteArray::fromStdString(good + "x");
    std::string hugeCount = good;
    // Row count sits right after the header; claim far more rows than the body holds.
    const std::size_t headerLen =
        std::size_t(std::uint8_t(good[5])) | (std::size_t(std::uint8_t(good[6])) << 8);
    // Bytes 5 and 6 are read as a little-endian 16-bit header length, and the header follows a
    // 9-byte prefix. Writing 0x7F three bytes past that point inflates the count far beyond the
    // body.
    hugeCount[9 + headerLen + 3] = char(0x7F);
    QTest::newRow("row count beyond body") << QByteArray::fromStdString(hugeCount);
}

void TestCore::rowSetRejectsMalformed()
{
    QFETCH(QByteArray, body);
    // Each malformed body must raise RowSetFormatError itself rather than another exception or a
    // partial table.
    QVERIFY_THROWS_EXCEPTION(wire::RowSetFormatError, wire::RowSet::decode(body.toStdString()));
}

void TestCore::zstdRoundTrip()
{
    // Frames one after another are one stream: pieces compressed apart decode to the whole.
    const std::string table = encodedTable();
    // Twenty thousand entries of repetitive multi-byte text. It must shrink below a third of its
    // size, which shows the frames really compress.
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "霁川市河东区解放路" + std::to_string(i) + ";";
    wire::ZstdEncoder encoder(1);
    std::string stream;
    encoder.appendFrame(table, stream);
    encoder.appendFrame(big, stream);
    // An empty frame at the end must add nothing to the decoded output.
    encoder.appendFrame("", stream);
    QVERIFY(stream.size() < big.size() / 3);
    // The second argument is the output limit. Setting it to exactly the expected size is allowed,
    // and the "limit one byte short" row shows that one less is refused.
    QCOMPARE(wire::ZstdDecoder::decode(stream, table.size() + big.size()), table + big);
    // Into a buffer of its own, every frame in its place; the table's rows read from there.
    const wire::Bytes bytes = wire::ZstdDecoder::decodeBytes(stream, table.size() + big.size());
    QCOMPARE(bytes.view(), std::string_view(table + big));
    std::string tableOnly;
    encoder.appendFrame(table, tableOnly);
    const wire::RowSet decoded =
        wire::RowSet::decode(wire::ZstdDecoder::decodeBytes(tableOnly, table.size()));
    const wire::RowSet expected = wire::RowSet::decode(table);
    QCOMPARE(decoded.rowCount(), expected.rowCount());
    for (std::size_t r = 0; r < expected.rowCount(); ++r) {
        for (std::size_t f = 0; f < expected.fieldCount(); ++f) {
            QCOMPARE(decoded.isNull(r, f), expected.isNull(r, f));
            QCOMPARE(decoded.value(r, f), expected.value(r, f));
        }
    }

    // A frame that does not say its size is decoded too (the streaming path).
    std::string unsized(ZSTD_compressBound(big.size()), '\0');
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_inBuffer in{big.data(), big.size(), 0};
    ZSTD_outBuffer out{unsized.data(), unsized.size(), 0};
    // With ZSTD_e_end a return of 0 means the whole frame was flushed into the buffer sized by
    // ZSTD_compressBound().
    QCOMPARE(ZSTD_compressStream2(context, &out, &in, ZSTD_e_end), std::size_t(0));
    ZSTD_freeCCtx(context);
    unsized.resize(out.pos);
    QCOMPARE(ZSTD_getFrameContentSize(unsized.data(), unsized.size()), ZSTD_CONTENTSIZE_UNKNOWN);
    QCOMPARE(wire::ZstdDecoder::decode(unsized, big.size()), big);
    // After a sized frame too, in either kind of buffer.
    QCOMPARE(wire::ZstdDecoder::decodeBytes(unsized, big.size()).view(), std::string_view(big));
    QCOMPARE(wire::ZstdDecoder::decodeBytes(tableOnly + unsized, table.size() + big.size()).view(),
             std::string_view(table + big));
}

void TestCore::zstdRefusesBadOrOversized_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qulonglong>("limit");

    // 64 MiB of zeros shrinks to a few kilobytes: the kind of body that must stop at the limit.
    const std::string zeros(std::size_t(64) << 20, '\0');
    std::string bomb;
    wire::ZstdEncoder(3).appendFrame(zeros, bomb);
    QVERIFY(bomb.size() < 100000);
    // The same without a declared size, so only decoding finds out.
    std::string unsized(ZSTD_compressBound(zeros.size()), '\0');
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, wire::ZstdEncoder::WindowLog);
    ZSTD_inBuffer in{zeros.data(), zeros.size(), 0};
    ZSTD_outBuffer out{unsized.data(), unsized.size(), 0};
    ZSTD_compressStream2(context, &out, &in, ZSTD_e_end);
    ZSTD_freeCCtx(context);
    unsized.resize(out.pos);
    std::string good;
    wire::ZstdEncoder(1).appendFrame(encodedTable(), good);

    // A 1 MiB limit. Both zero-filled frames decode to 64 times that, so the declared size and the
    // running decoded size each exceed it.
    const qulonglong mib = 1 << 20;
    QTest::newRow("empty") << QByteArray() << mib;
    QTest::newRow("not zstd") << QByteArray::fromStdString(encodedTable()) << mib;
    QTest::newRow("truncated") << QByteArray::fromStdString(good.substr(0, good.size() - 2)) << mib;
    QTest::newRow("trailing garbage") << QByteArray::fromStdString(good + "xyz") << mib;
    QTest::newRow("declared size above the limit") << QByteArray::fromStdString(bomb) << mib;
    QTest::newRow("decoded size above the limit") << QByteArray::fromStdString(unsized) << mib;
    // The limit is one byte under the table's exact size, so even a valid frame must be refused.
    QTest::newRow("limit one byte short")
        << QByteArray::fromStdString(good) << qulonglong(encodedTable().size() - 1);
}

void TestCore::zstdRefusesBadOrOversized()
{
    QFETCH(QByteArray, body);
    QFETCH(qulonglong, limit);
    // Both entry points must refuse the same bodies with ZstdFormatError.
    QVERIFY_THROWS_EXCEPTION(wire::ZstdFormatError, wire::ZstdDecoder::decode(body.toStdString(), limit));
    QVERIFY_THROWS_EXCEPTION(wire::ZstdFormatError,
                             wire::ZstdDecoder::decodeBytes(body.toStdString(), limit));
}

void TestCore::configDefaultsAndPermissions()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("talentreg.ini");
    Config::createInstance(path);
    // A new file with no keys yields these defaults; 123 is the standard NTP port.
    QCOMPARE(Config::instance()->get(Config::ServerPort).toInt(), 211);
    QCOMPARE(Config::instance()->get(Config::TimeServerPort).toInt(), 123);
    QVERIFY(Config::instance()->get(Config::ServerHostName).toString().isEmpty());
    QVERIFY(Config::instance()->get(Config::TimeServerHost).toString().isEmpty());

    Config::instance()->set(Config::ServerPassword, "secret");
    // After a write the file must be readable and writable by its owner only, with no group or
    // other bits, since a password is stored in it.
    const QFile::Permissions perms = QFile::permissions(path);
    QVERIFY(perms.testFlags(QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(!(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                       QFile::WriteOther | QFile::ExeOther)));
    // A second instance on the same path reads the password back, so the value set earlier has
    // reached the file.
    Config::createInstance(path);
    QCOMPARE(Config::instance()->get(Config::ServerPassword).toString(), QStringLiteral("secret"));
}

namespace {
// qInstallMessageHandler takes a plain function pointer with no context, so the collected warnings
// live in a file-level list.
QStringList s_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Only warnings are collected; debug, info and other messages are dropped.
    if (type == QtWarningMsg)
        s_warnings << message;
}
} // namespace

void TestCore::configWarnings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("warnings"); // %1: the file
    QTest::addColumn<int>("key");
    QTest::addColumn<QVariant>("value");

    // configWarnings() fills %1 with the file path in native separators.
    const QString prefix = QStringLiteral("talentreg：设置文件 %1 中");
    QTest::newRow("every key known") << QByteArray("[Server]\nHostName=10.0.0.5\nPort=2110\nUseTls=false\n"
                                                   "[TimeServer]\nSetClock=0\n")
                                     << QStringList() << int(Config::ServerPort) << QVariant(2110);
    // An unknown key is ignored with a suggestion of the nearest known key, and the key that is
    // read then falls back to its default.
    QTest::newRow("unknown key") << QByteArray("[Server]\nHostName=10.0.0.5\nUser_Name=baoming\n")
                                 << QStringList{prefix +
                                                QStringLiteral("的 Server/User_Name 不是本程序的设置，已忽略"
                                                               "（是否应为 Server/UserName？）")}
                                 << int(Config::ServerUserName) << QVariant(QString());
    QTest::newRow("misspelt section")
        << QByteArray("[Sever]\nHostName=10.0.0.5\n")
        << QStringList{prefix +
                       QStringLiteral(
                           "的 Sever/HostName 不是本程序的设置，已忽略（是否应为 Server/HostName？）")}
        << int(Config::ServerHostName) << QVariant(QString());
    // Section names are matched case-sensitively, so a lower-case section is reported and the
    // default port of 211 is used.
    QTest::newRow("section in lower case")
        << QByteArray("[server]\nPort=2110\n")
        << QStringList{prefix +
                       QStringLiteral("的 server/Port 不是本程序的设置，已忽略（是否应为 Server/Port？）")}
        << int(Config::ServerPort) << QVariant(211);
    // A key outside any section is reported by its bare name, still with the sectioned suggestion.
    QTest::newRow("outside any section")
        << QByteArray("Fingerprint=AB:CD\n")
        << QStringList{prefix +
                       QStringLiteral(
                           "的 Fingerprint 不是本程序的设置，已忽略（是否应为 Server/Fingerprint？）")}
        << int(Config::ServerFingerprint) << QVariant(QString());
    // With nothing close enough, the warning carries no suggestion.
    QTest::newRow("unknown, nothing like it")
        << QByteArray("[Display]\nColour=red\n")
        << QStringList{prefix + QStringLiteral("的 Display/Colour 不是本程序的设置，已忽略")}
        << int(Config::ServerPort) << QVariant(211);
    // A port must be an integer from 1 to 65535; anything else warns and falls back to that key's
    // default.
    QTest::newRow("port not a number")
        << QByteArray("[Server]\nPort=2II\n")
        << QStringList{prefix +
                       QStringLiteral(" Server/Port 的值“2II”不是 1 到 65535 之间的整数，改用默认值 211")}
        << int(Config::ServerPort) << QVariant(211);
    QTest::newRow("port out of range")
        << QByteArray("[TimeServer]\nPort=70000\n")
        << QStringList{prefix + QStringLiteral(
                                    " TimeServer/Port 的值“70000”不是 1 到 65535 之间的整数，改用默认值 123")}
        << int(Config::TimeServerPort) << QVariant(123);
    // "no" would otherwise read as true, the very opposite.
    QTest::newRow("boolean not true or false")
        << QByteArray("[TimeServer]\nSetClock=no\n")
        << QStringList{prefix +
                       QStringLiteral(" TimeServer/SetClock 的值“no”不是 true 或 false，改用默认值 true")}
        << int(Config::TimeServerSetClock) << QVariant(true);
    // Split by QSettings at the comma; the warning never repeats a password.
    QTest::newRow("unquoted comma")
        << QByteArray("[Server]\nPassword=secret,part\n")
        << QStringList{prefix +
                       QStringLiteral(" Server/Password 的值中有逗号：请把整个值放在双引号中，已忽略")}
        << int(Config::ServerPassword) << QVariant(QString());
    // A quoted value keeps its comma and raises no warning.
    QTest::newRow("quoted comma") << QByteArray("[Server]\nPassword=\"secret,part\"\n") << QStringList()
                                  << int(Config::ServerPassword) << QVariant(QStringLiteral("secret,part"));
    // Each fault gives its own warning, and both are expected from the same file.
    QTest::newRow("two faults, one warning each")
        << QByteArray("[Server]\nHostname=10.0.0.5\nUseTls=yes\n")
        << QStringList{prefix +
                           QStringLiteral(
                               "的 Server/Hostname 不是本程序的设置，已忽略（是否应为 Server/HostName？）"),
                       prefix + QStringLiteral(" Server/UseTls 的值“yes”不是 true 或 false，改用默认值 true")}
        << int(Config::ServerUseTls) << QVariant(true);
}

void TestCore::configWarnings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, warnings);
    QFETCH(int, key);
    QFETCH(QVariant, value);

    QTemporaryDir dir;
    const QString path = dir.filePath("talentreg.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ini);
    file.close();

    s_warnings.clear();
    // Installed only around creation and the two reads. The previous handler is restored
    // afterwards so later messages go through as usual.
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    Config::createInstance(path);
    const QVariant got = Config::instance()->get(Config::Key(key));
    Config::instance()->get(Config::Key(key)); // reading again warns no more
    qInstallMessageHandler(previous);

    QStringList expected;
    for (const QString& w : warnings)
        expected << w.arg(QDir::toNativeSeparators(path));
    // Both lists are sorted, so only the set of warnings is asserted, not their order.
    std::sort(expected.begin(), expected.end());
    std::sort(s_warnings.begin(), s_warnings.end());
    QCOMPARE(s_warnings, expected);
    QCOMPARE(got, value);
    // No warning may contain the password value used in the rows.
    QVERIFY(!s_warnings.join(QLatin1Char(' ')).contains(QLatin1String("secret")));
}

void TestCore::dispatcherShowsEscapingFailures_data()
{
    QTest::addColumn<int>("what");
    QTest::addColumn<QString>("expected");
    // An Exception or a std::exception shows its own text. Anything else thrown shows an error box
    // with empty text.
    QTest::newRow("exception") << 0 << QStringLiteral("出错了");
    QTest::newRow("std exception") << 1 << QStringLiteral("std failure");
    QTest::newRow("not an exception") << 2 << QString();
}

void TestCore::dispatcherShowsEscapingFailures()
{
    QFETCH(int, what);
    QFETCH(QString, expected);
    MessageBox::startCapture();
    bool after = false;
    // run() catches whatever the callable throws, so control returns here and exactly one error
    // box is captured.
    EventDispatcher::run([&] {
        if (what == 0)
            throw Exception(QStringLiteral("出错了"));
        if (what == 1)
            throw std::runtime_error("std failure");
        throw 42;
    });
    after = true; // the program carries on
    const auto shown = MessageBox::takeCaptured();
    MessageBox::stopCapture();
    QVERIFY(after);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Error);
    QCOMPARE(shown[0].text, expected);
}

void TestCore::applicationTitle()
{
    // The test binary is test_core: kept as it is, since it is already lower case.
    QCOMPARE(MessageBox::applicationTitle(), QStringLiteral("test_core"));
}

// Uses the default test main, so no time zone is set for these tests.
QTEST_MAIN(TestCore)
#include "TestCore.moc"
