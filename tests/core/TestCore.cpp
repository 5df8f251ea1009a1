#include "Config.h"
#include "EventDispatcher.h"
#include "Exception.h"
#include "MessageBox.h"
#include "RowSet.h"
#include "ZstdDecoder.h"
#include "ZstdEncoder.h"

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
    void dispatcherShowsEscapingFailures_data();
    void dispatcherShowsEscapingFailures();
    void applicationTitle();
};

namespace {
wire::FieldList twoFields()
{
    return {{"id", wire::FieldType::Integer, 0, false}, {"KH", wire::FieldType::String, 12, true}};
}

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
    hugeCount[9 + headerLen + 3] = char(0x7F);
    QTest::newRow("row count beyond body") << QByteArray::fromStdString(hugeCount);
}

void TestCore::rowSetRejectsMalformed()
{
    QFETCH(QByteArray, body);
    QVERIFY_THROWS_EXCEPTION(wire::RowSetFormatError, wire::RowSet::decode(body.toStdString()));
}

void TestCore::zstdRoundTrip()
{
    // Frames one after another are one stream: pieces compressed apart decode to the whole.
    const std::string table = encodedTable();
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "霁川市河东区解放路" + std::to_string(i) + ";";
    wire::ZstdEncoder encoder(1);
    std::string stream;
    encoder.appendFrame(table, stream);
    encoder.appendFrame(big, stream);
    encoder.appendFrame("", stream);
    QVERIFY(stream.size() < big.size() / 3);
    QCOMPARE(wire::ZstdDecoder::decode(stream, table.size() + big.size()), table + big);

    // A frame that does not say its size is decoded too (the streaming path).
    std::string unsized(ZSTD_compressBound(big.size()), '\0');
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_inBuffer in{big.data(), big.size(), 0};
    ZSTD_outBuffer out{unsized.data(), unsized.size(), 0};
    QCOMPARE(ZSTD_compressStream2(context, &out, &in, ZSTD_e_end), std::size_t(0));
    ZSTD_freeCCtx(context);
    unsized.resize(out.pos);
    QCOMPARE(ZSTD_getFrameContentSize(unsized.data(), unsized.size()), ZSTD_CONTENTSIZE_UNKNOWN);
    QCOMPARE(wire::ZstdDecoder::decode(unsized, big.size()), big);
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

    const qulonglong mib = 1 << 20;
    QTest::newRow("empty") << QByteArray() << mib;
    QTest::newRow("not zstd") << QByteArray::fromStdString(encodedTable()) << mib;
    QTest::newRow("truncated") << QByteArray::fromStdString(good.substr(0, good.size() - 2)) << mib;
    QTest::newRow("trailing garbage") << QByteArray::fromStdString(good + "xyz") << mib;
    QTest::newRow("declared size above the limit") << QByteArray::fromStdString(bomb) << mib;
    QTest::newRow("decoded size above the limit") << QByteArray::fromStdString(unsized) << mib;
    QTest::newRow("limit one byte short")
        << QByteArray::fromStdString(good) << qulonglong(encodedTable().size() - 1);
}

void TestCore::zstdRefusesBadOrOversized()
{
    QFETCH(QByteArray, body);
    QFETCH(qulonglong, limit);
    QVERIFY_THROWS_EXCEPTION(wire::ZstdFormatError, wire::ZstdDecoder::decode(body.toStdString(), limit));
}

void TestCore::configDefaultsAndPermissions()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("talentreg.ini");
    Config::createInstance(path);
    QCOMPARE(Config::instance()->get(Config::ServerPort).toInt(), 211);
    QCOMPARE(Config::instance()->get(Config::TimeServerPort).toInt(), 123);
    QVERIFY(Config::instance()->get(Config::ServerHostName).toString().isEmpty());
    QVERIFY(Config::instance()->get(Config::TimeServerHost).toString().isEmpty());

    Config::instance()->set(Config::ServerPassword, "secret");
    const QFile::Permissions perms = QFile::permissions(path);
    QVERIFY(perms.testFlags(QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(!(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                       QFile::WriteOther | QFile::ExeOther)));
    Config::createInstance(path);
    QCOMPARE(Config::instance()->get(Config::ServerPassword).toString(), QStringLiteral("secret"));
}

void TestCore::dispatcherShowsEscapingFailures_data()
{
    QTest::addColumn<int>("what");
    QTest::addColumn<QString>("expected");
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

QTEST_MAIN(TestCore)
#include "TestCore.moc"
