// The change log's codec, both documents, as the client and the server use it: what goes in comes
// out, and what the format does not allow is refused with a message naming the member.
#include "base/wire/ChangeLogCodec.h"

#include <QtTest>

#include <cstdint>
#include <limits>

using wire::ApplyAnswer;
using wire::ChangeLog;
using wire::ChangeLogCodec;
using wire::ChangeLogFormatError;

// Registering both types as metatypes is what lets QTest hold them in data columns and QFETCH them
// back out, so the round-trip tables can carry whole documents.
Q_DECLARE_METATYPE(wire::ChangeLog)
Q_DECLARE_METATYPE(wire::ApplyAnswer)

class TestChangeLogCodec : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs each slot ending in _data with the slot of the same name without it, and runs
    // that slot once for each row the table adds.
    void changeLogRoundTrip_data();
    void changeLogRoundTrip();
    void changeLogEncoding();
    void changeLogRefusals_data();
    void changeLogRefusals();
    void fieldRefusedLikeTheCodec();
    void answerRoundTrip_data();
    void answerRoundTrip();
    void answerRefusals_data();
    void answerRefusals();
};

namespace {
using Kind = ChangeLog::Change::Kind;
using Status = ApplyAnswer::Result::Status;

// Builds an insertion with id 0: an encoded insertion carries no id member, so a decoded insertion
// must come back with 0 for the round trip's equality check to hold.
ChangeLog::Change insert(std::vector<std::pair<std::string, std::optional<std::string>>> values)
{
    return {Kind::Insert, 0, std::move(values)};
}

// Keeps the id exactly as given, so the round-trip cases can use both ends of the 64-bit range.
ChangeLog::Change update(std::int64_t id,
                         std::vector<std::pair<std::string, std::optional<std::string>>> values)
{
    return {Kind::Update, id, std::move(values)};
}

// Decodes what() as UTF-8 so the Chinese refusal texts compare equal to the QStringLiteral
// prefixes the tables expect.
QString message(const ChangeLogFormatError& e)
{
    return QString::fromUtf8(e.what());
}
} // namespace

// Field names come back in byte order (upper case first), so the cases give them so.
void TestChangeLogCodec::changeLogRoundTrip_data()
{
    QTest::addColumn<ChangeLog>("log");
    // A maxErrors of -1 is accepted; the refusal cases only reject values below -1 or beyond an
    // int.
    QTest::newRow("nothing, no limit") << ChangeLog{-1, {}};
    // A null value (std::nullopt) must come back as null and not as an empty string; the next rows
    // keep an empty tel to show the two stay apart.
    QTest::newRow("a registration with a null")
        << ChangeLog{0, {insert({{"KH", "201800000001"}, {"photo", std::nullopt}, {"studentname", "李雷"}})}};
    QTest::newRow("an insertion with no values") << ChangeLog{0, {insert({})}};
    // Tab, quote, backslash, newline, CJK text and trailing spaces must all survive escaping byte
    // for byte.
    QTest::newRow("text kept exactly") << ChangeLog{
        3, {insert({{"addr", "霁川市\t\"东街\" 3\\5 号\n"}, {"tel", ""}, {"zhuanye", "器乐        "}})}};
    // maxErrors at int max, update ids at both int64 extremes, and an update with no values at
    // all.
    QTest::newRow("updates at the ends of the id's range") << ChangeLog{
        std::numeric_limits<int>::max(),
        {update(std::numeric_limits<std::int64_t>::max(), {{"zkcj", "562.5"}}),
         update(std::numeric_limits<std::int64_t>::min(), {{"zkcj", std::nullopt}}), update(0, {})}};
    QTest::newRow("an insertion and an update") << ChangeLog{
        0, {insert({{"KH", "201800000002"}, {"sfz", "11010519491231002X"}}), update(17, {{"zkcj", "600"}})}};
}

// Checks both directions: decoding must undo encoding, and re-encoding the decoded log must give
// the same bytes, so encoding is stable. On failure the encoded text is printed.
void TestChangeLogCodec::changeLogRoundTrip()
{
    QFETCH(ChangeLog, log);
    const std::string encoded = ChangeLogCodec::encode(log);
    const ChangeLog decoded = ChangeLogCodec::decodeChangeLog(encoded);
    QVERIFY2(decoded == log, encoded.c_str());
    QCOMPARE(ChangeLogCodec::encode(decoded), encoded);
}

// What the server has always been sent: members in byte order, no spaces, an update's id as a
// number. A resent log must be the same bytes for its idempotency key to find it.
void TestChangeLogCodec::changeLogEncoding()
{
    // In the expected text, "changes" comes before "maxErrors", and within a change "id" precedes
    // "kind" precedes "values"; the insertion has no id member.
    const ChangeLog log{
        0, {insert({{"KH", "201800000001"}, {"photo", std::nullopt}}), update(17, {{"zkcj", "562.5"}})}};
    QCOMPARE(QString::fromStdString(ChangeLogCodec::encode(log)),
             QStringLiteral(R"({"changes":[{"kind":"insert","values":{"KH":"201800000001","photo":null}},)"
                            R"({"id":17,"kind":"update","values":{"zkcj":"562.5"}}],"maxErrors":0})"));
}

void TestChangeLogCodec::changeLogRefusals_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("refusal"); // the message, or how it begins

    // Prefix for refusals made by the codec's own checks, followed by a path such as
    // $.changes[0].kind and the reason.
    const QString bad = QStringLiteral("变更记录格式错误：");
    // Prefix for refusals made by the JSON reader itself; the reader's own message follows it.
    const QString notJson = QStringLiteral("请求体不是有效的 JSON：");
    // Writes maxErrors before changes, the reverse of the encoded order, so every row also shows
    // the decoder accepts either member order.
    auto log = [](const QByteArray& changes, const QByteArray& maxErrors = "0") {
        return QByteArray(R"({"maxErrors":)") + maxErrors + R"(,"changes":[)" + changes + "]}";
    };
    const QByteArray insert = R"({"kind":"insert","values":{"KH":"201811111111"}})";

    // A body cut off mid-array; only the prefix is checked because the reader's detail text
    // follows.
    QTest::newRow("malformed JSON") << QByteArray(R"({"maxErrors":0,"changes":[)") << notJson;
    QTest::newRow("invalid UTF-8") << log(R"({"kind":"insert","values":{"KH":"2018)" +
                                          QByteArray("\xC3\x28") + R"("}})")
                                   << notJson;
    // A repeated member is caught by the reader, not by the codec's checks, hence the JSON prefix.
    QTest::newRow("member twice") << log(R"({"kind":"update","id":2,"id":3,"values":{}})")
                                  << notJson + QStringLiteral("member \"id\" given twice");
    // 1000 brackets against a limit of 4 levels. A well-formed log reaches exactly 4: the top
    // object, changes, a change, and its values.
    QTest::newRow("nested deeply") << log(QByteArray(1000, '[') + QByteArray(1000, ']'))
                                   << notJson + QStringLiteral("JSON nested more than 4 levels deep");
    // 1e400 does not fit a double, so the reader refuses it before the maxErrors check sees it.
    QTest::newRow("beyond a double") << log(insert, "1e400") << notJson;
    QTest::newRow("not an object") << QByteArray("[]") << bad + QStringLiteral("$ 必须是对象");
    QTest::newRow("maxErrors missing")
        << QByteArray(R"({"changes":[]})") << bad + QStringLiteral("$.maxErrors 缺失");
    QTest::newRow("maxErrors text") << log(insert, R"("0")")
                                    << bad + QStringLiteral("$.maxErrors 必须是整数");
    QTest::newRow("maxErrors fraction")
        << log(insert, "0.5") << bad + QStringLiteral("$.maxErrors 必须是整数");
    QTest::newRow("maxErrors below -1")
        << log(insert, "-2") << bad + QStringLiteral("$.maxErrors 必须是 -1 或非负整数");
    // 2147483648 is one more than the largest int, so it fails the range check rather than the
    // integer check.
    QTest::newRow("maxErrors beyond an int")
        << log(insert, "2147483648") << bad + QStringLiteral("$.maxErrors 必须是 -1 或非负整数");
    QTest::newRow("unknown top member") << QByteArray(R"({"maxErrors":0,"changes":[],"force":true})")
                                        << bad + QStringLiteral("$.force 不是可识别的成员");
    QTest::newRow("changes not an array")
        << QByteArray(R"({"maxErrors":0,"changes":{}})") << bad + QStringLiteral("$.changes 必须是数组");
    QTest::newRow("change not an object") << log("1") << bad + QStringLiteral("$.changes[0] 必须是对象");
    QTest::newRow("kind missing") << log(R"({"values":{}})")
                                  << bad + QStringLiteral("$.changes[0].kind 缺失");
    QTest::newRow("kind a number") << log(R"({"kind":1,"values":{}})")
                                   << bad + QStringLiteral("$.changes[0].kind 必须是字符串");
    // An unknown kind is refused even though it carries an id.
    QTest::newRow("unknown kind") << log(R"({"kind":"delete","id":1,"values":{}})")
                                  << bad +
                                         QStringLiteral("$.changes[0].kind 必须是 \"insert\" 或 \"update\"");
    // The id member is recognised only for updates, so on an insertion it is reported as unknown.
    QTest::newRow("insertion with an id") << log(R"({"kind":"insert","id":5,"values":{}})")
                                          << bad + QStringLiteral("$.changes[0].id 不是可识别的成员");
    QTest::newRow("unknown change member") << log(R"({"kind":"insert","values":{},"x":1})")
                                           << bad + QStringLiteral("$.changes[0].x 不是可识别的成员");
    QTest::newRow("update without id")
        << log(R"({"kind":"update","values":{}})") << bad + QStringLiteral("$.changes[0].id 缺失");
    QTest::newRow("id text") << log(R"({"kind":"update","id":"1","values":{}})")
                             << bad + QStringLiteral("$.changes[0].id 必须是整数");
    // 18446744073709551615 is an integer but fits no int64, so the refusal is about range, not
    // type.
    QTest::newRow("id beyond 64 bits") << log(R"({"kind":"update","id":18446744073709551615,"values":{}})")
                                       << bad + QStringLiteral("$.changes[0].id 超出范围");
    QTest::newRow("values missing") << log(R"({"kind":"insert"})")
                                    << bad + QStringLiteral("$.changes[0].values 缺失");
    QTest::newRow("values an array") << log(R"({"kind":"insert","values":[]})")
                                     << bad + QStringLiteral("$.changes[0].values 必须是对象");
    QTest::newRow("value a number") << log(R"({"kind":"insert","values":{"KH":201811111111}})")
                                    << bad + QStringLiteral("$.changes[0].values.KH 必须是字符串或 null");
    // Deeper than a change log goes: refused by the reader already.
    QTest::newRow("value an array") << log(R"({"kind":"insert","values":{"KH":["x"]}})")
                                    << notJson + QStringLiteral("JSON nested more than 4 levels deep");
    QTest::newRow("NUL in a value") << log(R"({"kind":"insert","values":{"tel":"1\u00002"}})")
                                    << bad + QStringLiteral("$.changes[0].values.tel 不能含有 NUL 字符");
    // Field names are compared without regard to case: "kh" collides with the earlier "KH", and
    // the later one is named in the message.
    QTest::newRow("field twice by case") << log(R"({"kind":"insert","values":{"KH":"1","kh":"2"}})")
                                         << bad + QStringLiteral("$.changes[0].values.kh 重复出现");
    // Indexes count from 0, and a good first change does not hide a bad second one, reported as
    // [1].
    QTest::newRow("bad after good") << log(insert + R"(,{"kind":"insert","values":{"KH":12}})")
                                    << bad + QStringLiteral("$.changes[1].values.KH 必须是字符串或 null");
    // A 100-character name is quoted as its first 40 characters, followed directly by the reason.
    QTest::newRow("a long name, quoted in part")
        << log(R"({"kind":"insert","values":{")" + QByteArray(100, 'x') + R"(":1}})")
        << bad + QStringLiteral("$.changes[0].values.") + QString(40, QLatin1Char('x')) +
               QStringLiteral(" 必须是字符串或 null");
}

// Decoding must throw ChangeLogFormatError; a normal return fails with "taken". The message is
// matched by prefix so the reader's detail text may vary.
void TestChangeLogCodec::changeLogRefusals()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, refusal);
    try {
        ChangeLogCodec::decodeChangeLog(body.toStdString());
        QFAIL("taken");
    } catch (const ChangeLogFormatError& e) {
        QVERIFY2(message(e).startsWith(refusal), e.what());
    }
}

// fieldRefused builds the same path-and-reason message the decoder uses, for checks made outside
// the codec; index 2 and the field name must land in the path.
void TestChangeLogCodec::fieldRefusedLikeTheCodec()
{
    QCOMPARE(message(ChangeLogCodec::fieldRefused(2, "email", "不是候选表的字段")),
             QStringLiteral("变更记录格式错误：$.changes[2].values.email 不是候选表的字段"));
}

void TestChangeLogCodec::answerRoundTrip_data()
{
    QTest::addColumn<ApplyAnswer>("answer");
    // Row values are a variant: text, a 64-bit integer, or std::monostate for null.
    const ApplyAnswer::Row row = {{"KH", std::string("201800000001")},
                                  {"id", std::int64_t(18)},
                                  {"photo", std::monostate()},
                                  {"sex", std::string("男")}};
    QTest::newRow("nothing") << ApplyAnswer{0, {}};
    // Applied carries a row, failed carries a reason, skipped carries neither; errorCount 1
    // matches the one failure.
    QTest::newRow("applied, failed, skipped") << ApplyAnswer{
        1, {{Status::Applied, {}, row}, {Status::Failed, "该考号已被报名", {}}, {Status::Skipped, {}, {}}}};
    // An empty reason is still a reason; errorCount 2 matches the two failures.
    QTest::newRow("failed without words")
        << ApplyAnswer{2, {{Status::Failed, "", {}}, {Status::Failed, "x", {}}}};
    QTest::newRow("a row of nothing but its id")
        << ApplyAnswer{0, {{Status::Applied, {}, {{"id", std::numeric_limits<std::int64_t>::min()}}}}};
}

// The same two-way check as for change logs: decode undoes encode, and re-encoding gives the same
// bytes.
void TestChangeLogCodec::answerRoundTrip()
{
    QFETCH(ApplyAnswer, answer);
    const std::string encoded = ChangeLogCodec::encode(answer);
    const ApplyAnswer decoded = ChangeLogCodec::decodeAnswer(encoded);
    QVERIFY2(decoded == answer, encoded.c_str());
    QCOMPARE(ChangeLogCodec::encode(decoded), encoded);
}

void TestChangeLogCodec::answerRefusals_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("refusal");

    const QString bad = QStringLiteral("应用结果格式错误：");
    auto answer = [](const QByteArray& results, const QByteArray& errorCount = "0") {
        return QByteArray(R"({"errorCount":)") + errorCount + R"(,"results":[)" + results + "]}";
    };

    // Answers use their own prefixes, distinct from the change log's, so a message shows which
    // document was refused.
    QTest::newRow("not JSON") << QByteArray("<html>") << QStringLiteral("应答不是有效的 JSON：");
    QTest::newRow("member twice") << answer(R"({"status":"skipped","status":"applied","row":{}})")
                                  << QStringLiteral("应答不是有效的 JSON：member \"status\" given twice");
    QTest::newRow("not an object") << QByteArray("[]") << bad + QStringLiteral("$ 必须是对象");
    QTest::newRow("errorCount missing")
        << QByteArray(R"({"results":[]})") << bad + QStringLiteral("$.errorCount 缺失");
    QTest::newRow("results missing") << QByteArray(R"({"errorCount":0})")
                                     << bad + QStringLiteral("$.results 缺失");
    QTest::newRow("results not an array")
        << QByteArray(R"({"errorCount":0,"results":{}})") << bad + QStringLiteral("$.results 必须是数组");
    QTest::newRow("unknown member") << QByteArray(R"({"errorCount":0,"results":[],"more":1})")
                                    << bad + QStringLiteral("$.more 不是可识别的成员");
    QTest::newRow("result not an object")
        << answer("null") << bad + QStringLiteral("$.results[0] 必须是对象");
    QTest::newRow("status missing") << answer("{}") << bad + QStringLiteral("$.results[0].status 缺失");
    // Only the start of the message is checked, since it goes on to list the accepted statuses.
    QTest::newRow("unknown status") << answer(R"({"status":"done"})")
                                    << bad + QStringLiteral("$.results[0].status 必须是");
    QTest::newRow("applied without its row")
        << answer(R"({"status":"applied"})") << bad + QStringLiteral("$.results[0].row 缺失");
    QTest::newRow("row not an object")
        << answer(R"({"status":"applied","row":[]})") << bad + QStringLiteral("$.results[0].row 必须是对象");
    // Row values may be text, integers or null; true and 1.5 are both refused with the same
    // message.
    QTest::newRow("value true") << answer(R"({"status":"applied","row":{"KH":true}})")
                                << bad + QStringLiteral("$.results[0].row.KH 必须是字符串、整数或 null");
    QTest::newRow("value a fraction")
        << answer(R"({"status":"applied","row":{"id":1.5}})")
        << bad + QStringLiteral("$.results[0].row.id 必须是字符串、整数或 null");
    QTest::newRow("id beyond 64 bits") << answer(R"({"status":"applied","row":{"id":18446744073709551615}})")
                                       << bad + QStringLiteral("$.results[0].row.id 超出范围");
    QTest::newRow("field twice by case") << answer(R"({"status":"applied","row":{"KH":"1","kh":"2"}})")
                                         << bad + QStringLiteral("$.results[0].row.kh 重复出现");
    // errorCount is 1 here so that only the missing reason is wrong.
    QTest::newRow("failed without a reason")
        << answer(R"({"status":"failed"})", "1") << bad + QStringLiteral("$.results[0].reason 缺失");
    QTest::newRow("reason a number") << answer(R"({"status":"failed","reason":1})", "1")
                                     << bad + QStringLiteral("$.results[0].reason 必须是字符串");
    QTest::newRow("skipped with a row") << answer(R"({"status":"skipped","row":{}})")
                                        << bad + QStringLiteral("$.results[0].row 不是可识别的成员");
    // errorCount must equal the number of failed results: 0 against one failure, 1 against none,
    // and -1 against an empty list are all refused by that one comparison.
    QTest::newRow("fewer errors than failures") << answer(R"({"status":"failed","reason":"x"})", "0")
                                                << bad + QStringLiteral("$.errorCount 与失败的结果数不符");
    QTest::newRow("errors without failures")
        << answer(R"({"status":"skipped"})", "1") << bad + QStringLiteral("$.errorCount 与失败的结果数不符");
    QTest::newRow("errorCount negative")
        << answer("", "-1") << bad + QStringLiteral("$.errorCount 与失败的结果数不符");
}

// Same pattern as changeLogRefusals: decoding must throw ChangeLogFormatError, matched by prefix.
void TestChangeLogCodec::answerRefusals()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, refusal);
    try {
        ChangeLogCodec::decodeAnswer(body.toStdString());
        QFAIL("taken");
    } catch (const ChangeLogFormatError& e) {
        QVERIFY2(message(e).startsWith(refusal), e.what());
    }
}

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestChangeLogCodec)
#include "TestChangeLogCodec.moc"
