// The rules, the calendar and the table's facts that the client, the console and the server share,
// each judged once here; the programs' own tests hold them to the same answers through their paths.
#include "base/calendar/AdmissionDates.h"
#include "base/candidate/CandidateSchema.h"
#include "base/candidate/EntryMasks.h"
#include "base/candidate/Subjects.h"
#include "base/rules/CandidateName.h"
#include "base/rules/ExamNumber.h"
#include "base/rules/IdentityNumber.h"
#include "base/rules/Score.h"
#include "base/rules/Verdict.h"
#include "base/wire/WireProtocol.h"
#include "tests/util/VerdictCases.h"

#include <QtTest>

// Declaring the metatype lets AdmissionDates be used as a QTest data column in
// calendarProblem_data.
Q_DECLARE_METATYPE(AdmissionDates)

namespace {
// Builds an expected instant in local time, which main fixes before anything runs. Parts not given
// default to midnight.
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}
} // namespace

class TestBaseRules : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
    void examNumber_data();
    void examNumber();
    void identityNumberTyped_data();
    void identityNumberTyped();
    void score_data();
    void score();
    void candidateName_data();
    void candidateName();
    void tableFacts();

    void parseTime_data();
    void parseTime();
    void headerValueRoundTrip();
    void headerValueRefused_data();
    void headerValueRefused();
    void calendarProblem_data();
    void calendarProblem();
};

void TestBaseRules::verdict_data()
{
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<bool>("passed");
    // The rows come from the shared VerdictCases table, so the same inputs are judged here and in
    // the other programs' tests.
    for (const VerdictCase& c : VerdictCases)
        QTest::newRow(c.name) << c.verdict << c.passed;
}

void TestBaseRules::verdict()
{
    QFETCH(QString, verdict);
    QFETCH(bool, passed);
    QCOMPARE(Verdict::isPassed(verdict), passed);
    // The QString and std::string_view overloads must give the same answer for every case.
    QCOMPARE(Verdict::isPassed(std::string_view(verdict.toStdString())), passed);
    // What is trimmed is only ever the white space and control characters at the ends.
    const QString trimmed = Verdict::trimmed(verdict);
    QVERIFY(verdict.contains(trimmed));
    // Trimming twice changes nothing more than trimming once.
    QCOMPARE(Verdict::trimmed(trimmed), trimmed);
    // Every passing verdict trims to exactly Verdict::passed(), so characters around it never
    // change the outcome.
    if (passed)
        QCOMPARE(trimmed, Verdict::passed());
}

void TestBaseRules::examNumber_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("normalized");
    QTest::addColumn<bool>("valid");
    // Each row gives the typed text, its normalized form, and whether that form is valid.
    // Normalizing folds full-width digits and drops spaces and inner hyphens of several kinds, for
    // example "2018-06-000001" becomes "201806000001".
    QTest::newRow("as the mask gives it") << "201806000001"
                                          << "201806000001" << true;
    QTest::newRow("full-width digits")
        << QStringLiteral("２０１８０６０００００１") << "201806000001" << true;
    QTest::newRow("spaces around and inside") << " 2018 0600 0001 "
                                              << "201806000001" << true;
    QTest::newRow("ideographic spaces")
        << QStringLiteral("\u30002018\u3000060000 01") << "201806000001" << true;
    QTest::newRow("hyphens inside") << "2018-06-000001"
                                    << "201806000001" << true;
    QTest::newRow("full-width hyphen, en dash")
        << QStringLiteral("2018\uff0d06\u2013000001") << "201806000001" << true;
    // Hyphens at either end are kept, which leaves the number invalid.
    QTest::newRow("hyphen at the start stays") << "-201806000001"
                                               << "-201806000001" << false;
    QTest::newRow("hyphen at the end stays") << "201806000001-"
                                             << "201806000001-" << false;
    QTest::newRow("eleven digits") << "20180600001"
                                   << "20180600001" << false;
    QTest::newRow("thirteen digits") << "2018060000012"
                                     << "2018060000012" << false;
    QTest::newRow("a letter") << "20180600000A"
                              << "20180600000A" << false;
    // Digits of other scripts are left unchanged and then fail as non-ASCII.
    QTest::newRow("Arabic-Indic digits are not ASCII")
        << QStringLiteral("٢٠١٨٠٦٠٠٠٠٠١") << QStringLiteral("٢٠١٨٠٦٠٠٠٠٠١") << false;
    // The spaces the mask leaves in unfilled places are removed, which leaves seven digits and so
    // an invalid number.
    QTest::newRow("unfilled places of the mask") << "2018060     "
                                                 << "2018060" << false;
    QTest::newRow("empty") << ""
                           << "" << false;
}

void TestBaseRules::examNumber()
{
    QFETCH(QString, typed);
    QFETCH(QString, normalized);
    QFETCH(bool, valid);
    QCOMPARE(ExamNumber::normalized(typed), normalized);
    // The string_view overload and problem() must agree with isValid on the same normalized text.
    QCOMPARE(ExamNumber::isValid(normalized), valid);
    QCOMPARE(ExamNumber::isValid(std::string_view(normalized.toStdString())), valid);
    QCOMPARE(ExamNumber::problem(normalized).has_value(), !valid);
    // As typed (not normalized), only the plain form counts.
    QCOMPARE(ExamNumber::isValid(typed), valid && typed == normalized);
}

void TestBaseRules::identityNumberTyped_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("normalized");
    QTest::addColumn<bool>("valid");
    // Normalizing upper-cases a final x, including a full-width one, and drops spaces and hyphens
    // used for grouping. Validity also checks the last character, so ...002X passes and ...0021
    // does not.
    QTest::newRow("plain") << "11010519491231002X"
                           << "11010519491231002X" << true;
    QTest::newRow("lower-case x") << "11010519491231002x"
                                  << "11010519491231002X" << true;
    QTest::newRow("full-width digits and x")
        << QStringLiteral("１１０１０５１９４９１２３１００２ｘ") << "11010519491231002X" << true;
    QTest::newRow("grouped by spaces") << "110105 19491231 002X"
                                       << "11010519491231002X" << true;
    QTest::newRow("grouped by hyphens") << "110105-19491231-002X"
                                        << "11010519491231002X" << true;
    QTest::newRow("ideographic space after")
        << QStringLiteral("11010519491231002X\u3000") << "11010519491231002X" << true;
    QTest::newRow("wrong check character") << "110105194912310021"
                                           << "110105194912310021" << false;
    QTest::newRow("seventeen digits") << "11010519491231002"
                                      << "11010519491231002" << false;
}

void TestBaseRules::identityNumberTyped()
{
    QFETCH(QString, typed);
    QFETCH(QString, normalized);
    QFETCH(bool, valid);
    QCOMPARE(IdentityNumber::normalized(typed), normalized);
    // Validity is checked only through the std::string overload, on the normalized text.
    QCOMPARE(IdentityNumber::isValid(normalized.toStdString()), valid);
}

void TestBaseRules::score_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("normalized");
    // maxTenths is the highest score counted in tenths: 7500 means 750 and 1505 means 150.5.
    QTest::addColumn<qint64>("maxTenths");
    QTest::addColumn<bool>("valid");
    QTest::newRow("whole") << "612"
                           << "612" << qint64(7500) << true;
    QTest::newRow("one decimal") << "612.5"
                                 << "612.5" << qint64(7500) << true;
    QTest::newRow("zero") << "0"
                          << "0" << qint64(7500) << true;
    QTest::newRow("the highest") << "750"
                                 << "750" << qint64(7500) << true;
    // 750.1 is 7501 tenths, one more than the maximum of 7500.
    QTest::newRow("above the highest") << "750.1"
                                       << "750.1" << qint64(7500) << false;
    QTest::newRow("a highest with a decimal") << "150.5"
                                              << "150.5" << qint64(1505) << true;
    QTest::newRow("full-width digits and point")
        << QStringLiteral("６１２．５") << "612.5" << qint64(7500) << true;
    QTest::newRow("spaces around, ASCII and ideographic")
        << QStringLiteral(" \u3000612\u3000 ") << "612" << qint64(7500) << true;
    QTest::newRow("two decimals") << "612.25"
                                  << "612.25" << qint64(7500) << false;
    QTest::newRow("point without a decimal") << "612."
                                             << "612." << qint64(7500) << false;
    QTest::newRow("leading point") << ".5"
                                   << ".5" << qint64(7500) << false;
    QTest::newRow("negative") << "-1"
                              << "-1" << qint64(7500) << false;
    QTest::newRow("comma as the point") << "612,5"
                                        << "612,5" << qint64(7500) << false;
    QTest::newRow("space inside") << "6 12"
                                  << "6 12" << qint64(7500) << false;
    // Refused for its length even though its value would be 612.
    QTest::newRow("too long to be a score") << "00000000612"
                                            << "00000000612" << qint64(7500) << false;
    QTest::newRow("empty") << ""
                           << "" << qint64(7500) << false;
    QTest::newRow("letters") << QStringLiteral("六百") << QStringLiteral("六百") << qint64(7500) << false;
}

void TestBaseRules::score()
{
    QFETCH(QString, typed);
    QFETCH(QString, normalized);
    QFETCH(qint64, maxTenths);
    QFETCH(bool, valid);
    QCOMPARE(Score::normalized(typed), normalized);
    QCOMPARE(Score::isValid(normalized, maxTenths), valid);
    // A refusal must carry exactly this message, with the highest score written by Score::maxText,
    // for example "750" for a maxTenths of 7500.
    const std::optional<QString> problem = Score::problem(normalized, maxTenths);
    QCOMPARE(problem.has_value(), !valid);
    if (problem)
        QCOMPARE(*problem,
                 QStringLiteral("中考成绩应为0到%1之间的数，最多一位小数").arg(Score::maxText(maxTenths)));
}

void TestBaseRules::candidateName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("refusal"); // part of the reason; empty: accepted
    QTest::newRow("Han") << QStringLiteral("韩梅梅") << QString();
    QTest::newRow("one character") << QStringLiteral("静") << QString();
    QTest::newRow("with a middle dot") << QStringLiteral("阿依古丽·买买提") << QString();
    QTest::newRow("an extension B character") << QStringLiteral("王\U00020000") << QString();
    QTest::newRow("spaces around") << QStringLiteral(" 李雷\u3000") << QString();
    QTest::newRow("blank: a setting decides") << QStringLiteral("  ") << QString();
    QTest::newRow("identity number") << "11010519491231002X" << QStringLiteral("姓名栏里填的是数字");
    QTest::newRow("exam number") << "201806000001" << QStringLiteral("姓名栏里填的是数字");
    QTest::newRow("full-width digits") << QStringLiteral("１２３") << QStringLiteral("姓名栏里填的是数字");
    QTest::newRow("Latin letters") << "Li Lei" << QStringLiteral("姓名中没有汉字");
    QTest::newRow("pinyin with a digit") << "li3lei2" << QStringLiteral("姓名中没有汉字");
    QTest::newRow("kana only") << QStringLiteral("さくら") << QStringLiteral("姓名中没有汉字");
}

void TestBaseRules::candidateName()
{
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    // The check is a substring match, so each row holds only the telling part of the refusal.
    const std::optional<QString> problem = CandidateName::problem(name);
    QCOMPARE(problem.has_value(), !refusal.isEmpty());
    if (problem)
        QVERIFY2(problem->contains(refusal), qPrintable(*problem));
}

void TestBaseRules::tableFacts()
{
    using namespace CandidateSchema;
    // What the registration form, the lookup form and the console's card edit with.
    QCOMPARE(EntryMasks::examNumber(), QStringLiteral("000000000000;1; "));
    QCOMPARE(EntryMasks::identityNumber(), QStringLiteral("00000000000000000>a<;1; "));
    QCOMPARE(ExamNumberWidth, 12);
    QCOMPARE(IdentityNumberWidth, 18);
    // The positions the client writes and reads by.
    const std::pair<int, const char*> positions[] = {
        {KH, "KH"},   {Sfz, "sfz"},   {StudentName, "studentname"}, {School, "school"},
        {Tel, "tel"}, {Addr, "addr"}, {Zhuanye, "zhuanye"},         {Ceshihege, "ceshihege"}};
    // Each position maps both ways: columnName gives the lower-case name, and fieldByName finds
    // the field by its upper-case name, for example "SFZ" gives Sfz.
    for (const auto& [field, name] : positions) {
        QCOMPARE(columnName(field), QLatin1String(name));
        QCOMPARE(fieldByName(QByteArray(name).toUpper().toStdString()), std::optional<int>(field));
    }
    // Ceshihege must stay at index 12.
    QCOMPARE(int(Ceshihege), 12);
    QCOMPARE(columnLabel(KH), QStringLiteral("中考准考证号"));
    // The subject list by index, trailing spaces kept.
    QCOMPARE(Subjects::entries(),
             (QStringList{QString(), QStringLiteral("男篮"), QStringLiteral("女排"), QStringLiteral("健美操"),
                          QStringLiteral("乒乓球"), QStringLiteral("声乐"), QStringLiteral("器乐        "),
                          QStringLiteral("民族舞蹈"), QStringLiteral("素描        "), QStringLiteral("国画"),
                          QStringLiteral("播音主持")}));
    // subjects() is entries() without its empty first entry, so index 0 in entries() is the blank
    // choice.
    QCOMPARE(Subjects::subjects(), Subjects::entries().mid(1));
    QCOMPARE(Verdict::choices(), (QStringList{QString(), QStringLiteral("合格"), QStringLiteral("不合格")}));
}

void TestBaseRules::parseTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("time"); // invalid: refused
    // Accepted forms are a date with a time to the second, or a date alone, with spaces around
    // ignored. An offset, Z, a fraction, missing seconds, 24:00, an impossible date, a space
    // instead of T and full-width digits are all refused.
    QTest::newRow("date and time") << "2018-06-18T00:00:00" << local(2018, 6, 18);
    QTest::newRow("a time of day") << "2019-07-01T08:30:15" << local(2019, 7, 1, 8, 30, 15);
    QTest::newRow("a date alone: its first instant") << "2018-06-25" << local(2018, 6, 25);
    QTest::newRow("spaces around") << " 2018-06-18T00:00:00 " << local(2018, 6, 18);
    QTest::newRow("an offset") << "2018-06-18T00:00:00+08:00" << QDateTime();
    QTest::newRow("UTC") << "2018-06-18T00:00:00Z" << QDateTime();
    QTest::newRow("a fraction") << "2018-06-18T00:00:00.5" << QDateTime();
    QTest::newRow("no seconds") << "2018-06-18T00:00" << QDateTime();
    QTest::newRow("24:00") << "2018-06-17T24:00:00" << QDateTime();
    QTest::newRow("no such day") << "2018-02-30T00:00:00" << QDateTime();
    QTest::newRow("a space for the T") << "2018-06-18 00:00:00" << QDateTime();
    QTest::newRow("full-width digits") << QStringLiteral("２０１８-06-18") << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void TestBaseRules::parseTime()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, time);
    const QDateTime parsed = AdmissionDates::parseTime(text);
    QCOMPARE(parsed.isValid(), time.isValid());
    if (!time.isValid())
        return;
    QCOMPARE(parsed, time);
    // The parsed value must be local time, not UTC or a fixed offset.
    QCOMPARE(parsed.timeSpec(), Qt::LocalTime);
    QCOMPARE(AdmissionDates::formatTime(parsed), AdmissionDates::formatTime(time));
    // Formatting and then parsing again must return the same instant.
    QCOMPARE(AdmissionDates::parseTime(AdmissionDates::formatTime(parsed)), parsed);
}

void TestBaseRules::headerValueRoundTrip()
{
    // The built-in dates, as the server publishes them and the client reads them, byte for byte.
    const AdmissionDates builtIn = AdmissionDates::builtIn();
    const std::string value = builtIn.headerValue();
    // The value is semicolon-separated name=value pairs in a fixed order.
    QCOMPARE(QByteArray::fromStdString(value),
             QByteArray("registrationDeadline=2018-06-18T00:00:00;printStart=2018-06-19T00:00:00;"
                        "printEnd=2018-06-21T00:00:00;scoreStart=2018-06-25T00:00:00"));
    QCOMPARE(AdmissionDates::fromHeaderValue(QString::fromStdString(value)), builtIn);

    // Non-midnight times with minutes and seconds show that the round trip keeps more than the
    // date.
    const AdmissionDates other{local(2019, 7, 1, 8, 30), local(2019, 7, 2), local(2019, 7, 4, 17, 0, 59),
                               local(2019, 7, 10)};
    const std::optional<AdmissionDates> back =
        AdmissionDates::fromHeaderValue(QString::fromStdString(other.headerValue()));
    QVERIFY(back);
    QCOMPARE(*back, other);
    QCOMPARE(back->headerValue(), other.headerValue());
    // Spaces around the items, names in another order and an unknown name change nothing.
    QCOMPARE(AdmissionDates::fromHeaderValue(
                 QStringLiteral(" scoreStart = 2019-07-10T00:00:00 ;future=1;printEnd=2019-07-04T17:00:59;"
                                "printStart=2019-07-02T00:00:00;registrationDeadline=2019-07-01T08:30:00;")),
             std::optional<AdmissionDates>(other));
}

void TestBaseRules::headerValueRefused_data()
{
    QTest::addColumn<QString>("value");
    const QString all = QString::fromStdString(AdmissionDates::builtIn().headerValue());
    QTest::newRow("empty") << QString();
    // Keeping sections 0 to 2 leaves only the first three items, so scoreStart is missing.
    QTest::newRow("one missing") << all.section(QLatin1Char(';'), 0, 2);
    // Each row replaces text in a copy, so every row starts again from the unchanged built-in
    // value.
    QTest::newRow("not a time") << QString(all).replace(QStringLiteral("2018-06-21T00:00:00"),
                                                        QStringLiteral("June 21"));
    QTest::newRow("with an offset") << QString(all).replace(QStringLiteral("2018-06-21T00:00:00"),
                                                            QStringLiteral("2018-06-21T00:00:00+08:00"));
    QTest::newRow("no equals sign") << QString(all).replace(QStringLiteral("printEnd="),
                                                            QStringLiteral("printEnd:"));
}

void TestBaseRules::headerValueRefused()
{
    QFETCH(QString, value);
    QVERIFY(!AdmissionDates::fromHeaderValue(value));
}

void TestBaseRules::calendarProblem_data()
{
    QTest::addColumn<AdmissionDates>("dates");
    QTest::addColumn<QString>("problem"); // empty: a calendar
    AdmissionDates dates = AdmissionDates::builtIn();
    QTest::newRow("built in") << dates << QString();
    AdmissionDates oneDay = dates;
    // An end equal to its start is accepted.
    oneDay.printEnd = oneDay.printStart;
    QTest::newRow("print window of one instant") << oneDay << QString();
    AdmissionDates reversed = dates;
    // An end one second before its start is refused.
    reversed.printEnd = reversed.printStart.addSecs(-1);
    QTest::newRow("print end before its start")
        << reversed << QStringLiteral("打印准考证的结束时间早于开始时间");
    AdmissionDates missing = dates;
    // An invalid QDateTime for any one date produces the message about all four dates.
    missing.scoreStart = QDateTime();
    QTest::newRow("one missing") << missing
                                 << QStringLiteral("四个日期都必须是本地时间，例如 2018-06-18T00:00:00");
}

void TestBaseRules::calendarProblem()
{
    QFETCH(AdmissionDates, dates);
    QFETCH(QString, problem);
    // value_or(QString()) lets an accepted calendar compare equal to the row's empty problem.
    QCOMPARE(dates.problem().value_or(QString()), problem);
}

int main(int argc, char** argv)
{
    // China Standard Time, the candidates' zone, with no dependence on the zone database.
    qputenv("TZ", "CST-8");
    // TZ is set before the application is created, so local times are computed in that zone from
    // the start.
    QCoreApplication app(argc, argv);
    TestBaseRules test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestBaseRules.moc"
