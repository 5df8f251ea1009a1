// The results import through the real talentreg-server on a real SQLite file and a real PostgreSQL
// schema: a preview never takes the writers' lock (it answers while the test holds that lock, and
// applies commit while a preview's read transaction is open); preview and import agree on every
// file; XLSX workbooks as the office brings them back (shared and inline strings, exam numbers
// stored as numbers, problems by row, an empty sheet, zip bombs, a legacy .xls); and an answer
// that lists a bounded number of rows and problems and counts the rest.
#include "server/store/CandidateReader.h"
#include "server/store/CandidateRow.h"
#include "server/store/PgCandidateStore.h"
#include "server/store/SqliteCandidateStore.h"
#include "tests/util/DieWithTest.h"
#include "tests/util/TestPostgres.h"
#include "tests/util/TestServer.h"

#include <httplib.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <future>
#include <memory>

using nlohmann::json;
using namespace CandidateSchema;

namespace {
// The staff account that init adds before the server starts; staff() and exportFilledInAndBrought
// log in with it through basic auth.
const QString StaffName = QStringLiteral("张老师");
const QString StaffPassword = QStringLiteral("staff-secret-7391");
// Staff routes sit under this prefix. Registrations in registerCandidate go under ProviderPrefix
// instead, with the server's own user.
const std::string StaffPrefix = "/datasnap/staff/";
const std::string ProviderPrefix = "/datasnap/TServerMethods1/DataSetProvider1/";

// Pads n to five digits after "2018060": 1 gives "201806000001" and 3000 gives "201806003000". The
// literal exam numbers in the CSV and workbook data depend on this width. 201899999999 never
// matches a seeded row.
QString examNumber(int n)
{
    return QStringLiteral("2018060%1").arg(n, 5, 10, QLatin1Char('0'));
}

// The snippets of the workbook cases run after tests/server/workbooks.py, which writes sys.argv[1].
const QString Workbooks = QStringLiteral(TALENTREG_SOURCE_DIR "/tests/server/workbooks.py");

// When no HTTP answer comes back, status stays 0 and body stays null. A body that is not JSON
// parses to nlohmann's discarded value rather than throwing.
struct Answer
{
    int status = 0;
    json body;
};
} // namespace

// initTestCase_data makes every test below run twice, once against SQLite and once against
// PostgreSQL.
class TestResultsImport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void filesPreviewedAndImported_data();
    void filesPreviewedAndImported();
    void exportFilledInAndBrought();
    void commandTakesWorkbooks();
    void previewAnswersWhileWritersHoldTheLock();
    void appliesCommitDuringPreviewRead();
    void answerListsBoundedRows();

private:
    // Opens the database the server uses directly, without HTTP. seed, results and
    // appliesCommitDuringPreviewRead read or write candidates through it.
    std::unique_ptr<CandidateStore> openStore() const;
    // Replaces the table with candidates 1 to `count` (exam numbers examNumber(n)), all in 第1考场
    // without a verdict; starts the server the first time.
    void seed(int count);
    // Only "GET" sends a GET, and it ignores body. Any other method posts body as JSON.
    Answer staff(const std::string& method, const std::string& route, const json& body = {}) const;
    Answer importFile(const QByteArray& data, const QString& name, bool preview) const;
    // One registration through the candidate computers' account: "applied" when it committed.
    std::string registerCandidate(const QString& kh, int timeoutSeconds = 30) const;
    // The file a Python snippet (after workbooks.py) writes.
    QByteArray workbook(const QString& python) const;
    // Reads through openStore, so it sees only what has been committed.
    QString results(int n) const; // "kc|ceshihege" of candidate n, "-" for null
    QStringList allResults(int count) const;

    // Null in the sqlite row. openStore and previewAnswersWhileWritersHoldTheLock use it to choose
    // the backend.
    std::unique_ptr<TestPostgres> m_postgres;
    std::unique_ptr<TestServer> m_server;
};

void TestResultsImport::initTestCase_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

void TestResultsImport::init()
{
    // Takes the backend column of the global data row that is running now.
    QFETCH_GLOBAL(QString, backend);
    if (backend == QLatin1String("postgresql")) {
        TALENTREG_REQUIRE_POSTGRES();
        m_postgres = std::make_unique<TestPostgres>();
        QVERIFY(m_postgres->isValid());
    }
    // With no PostgreSQL settings the server keeps its database at databasePath(), which is the
    // file openStore opens for SQLite.
    m_server =
        std::make_unique<TestServer>(m_postgres ? m_postgres->serverSettings() : QMap<QString, QString>());
    // The staff account is added and the table is seeded before start, so the server starts on
    // three known candidates.
    QVERIFY(m_server->addStaff(StaffName, StaffPassword));
    seed(3);
    QVERIFY(m_server->start());
}

void TestResultsImport::cleanup()
{
    // The server is reset first, while the PostgreSQL database it may be using still exists.
    m_server.reset();
    m_postgres.reset();
}

std::unique_ptr<CandidateStore> TestResultsImport::openStore() const
{
    if (m_postgres)
        return std::make_unique<PgCandidateStore>(m_postgres->connectionString());
    return std::make_unique<SqliteCandidateStore>(m_server->databasePath());
}

void TestResultsImport::seed(int count)
{
    int n = 0;
    // replaceAll calls this once per row until it returns false. For count 3 the first three calls
    // fill rows 1 to 3 and the fourth call ends the table. The Picture argument is left untouched.
    openStore()->replaceAll([&](CandidateRow& row, Picture&) {
        if (n == count)
            return false;
        ++n;
        // Only KH, name and kc are set, so ceshihege stays null and results() shows it as "-".
        row.values[KH] = examNumber(n).toStdString();
        row.values[StudentName] = "考生" + std::to_string(n);
        row.values[Kc] = "第1考场";
        return true;
    });
}

Answer TestResultsImport::staff(const std::string& method, const std::string& route, const json& body) const
{
    // Each call uses a fresh client. A preview that blocked on the test's lock would time out
    // after 60 seconds and fail its status check instead of hanging the test.
    httplib::Client c(m_server->host().toStdString(), m_server->port());
    c.set_basic_auth(StaffName.toStdString(), StaffPassword.toStdString());
    c.set_read_timeout(60, 0);
    const std::string path = StaffPrefix + route;
    const auto r = method == "GET" ? c.Get(path) : c.Post(path, body.dump(), "application/json");
    // A refused connection or a timeout gives the default Answer with status 0.
    if (!r)
        return {};
    return {r->status, json::parse(r->body, nullptr, false)};
}

Answer TestResultsImport::importFile(const QByteArray& data, const QString& name, bool preview) const
{
    // The file travels as base64 inside JSON, next to its name. The "preview" key is sent only for
    // a preview, so an import request carries no such key.
    json body = {{"name", name.toStdString()}, {"data", data.toBase64().toStdString()}};
    if (preview)
        body["preview"] = true;
    return staff("POST", "import-results", body);
}

std::string TestResultsImport::registerCandidate(const QString& kh, int timeoutSeconds) const
{
    // Logs in with the candidate computers' account from TestServer, not the staff account.
    httplib::Client c(m_server->host().toStdString(), m_server->port());
    c.set_basic_auth(m_server->user().toStdString(), m_server->password().toStdString());
    c.set_read_timeout(timeoutSeconds, 0);
    // The change log holds one insert that sets only KH, with maxErrors 0.
    const json log = {
        {"maxErrors", 0},
        {"changes", json::array({{{"kind", "insert"}, {"values", {{"KH", kh.toStdString()}}}}})}};
    const auto r = c.Post(ProviderPrefix + "apply", log.dump(), "application/json");
    // Failures come back as readable strings such as "status 500" or "no answer", so a QCOMPARE
    // against "applied" shows why it failed.
    if (!r || r->status != 200)
        return r ? "status " + std::to_string(r->status) : "no answer";
    const json answer = json::parse(r->body, nullptr, false);
    return answer.is_object() ? answer["results"][0].value("status", "?") : "?";
}

QByteArray TestResultsImport::workbook(const QString& python) const
{
    // Because a path list is given, QStandardPaths searches only /usr/bin.
    const QString python3 =
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python3.isEmpty()) {
        qWarning("python3 (with python3-openpyxl) is needed");
        return {};
    }
    // The old output is removed first, so a snippet that exits cleanly without writing yields an
    // empty result rather than a stale workbook.
    const QString file = QDir(m_server->dir()).filePath(QStringLiteral("made.xlsx"));
    QFile::remove(file);
    QProcess p;
    dieWithTest(p);
    QFile helpers(Workbooks);
    if (!helpers.open(QIODevice::ReadOnly)) {
        qWarning("cannot read %s", qPrintable(Workbooks));
        return {};
    }
    // The helper source and the snippet run as one -c program, and the output path is sys.argv[1].
    // Snippets use names such as path, raw, rows, book, zipfile and struct without defining them,
    // so they rely on the helpers.
    p.start(python3, {QStringLiteral("-c"), QString::fromUtf8(helpers.readAll()) + python, file});
    // A failure or a run over 60 seconds gives an empty QByteArray after a warning. Callers then
    // fail their QVERIFY(!isEmpty()) checks.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning("python3: %s", p.readAllStandardError().constData());
        return {};
    }
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString TestResultsImport::results(int n) const
{
    // Returned unchanged when no row has candidate n's exam number.
    QString found = QStringLiteral("no such row");
    openStore()->read([&](CandidateReader& reader) {
        // Null columns show as "-". For example, a seeded candidate reads "第1考场|-".
        if (const auto row = reader.findByKH(examNumber(n).toStdString()))
            found = QString::fromStdString(row->values[Kc].value_or("-")) + QLatin1Char('|') +
                    QString::fromStdString(row->values[Ceshihege].value_or("-"));
    });
    return found;
}

QStringList TestResultsImport::allResults(int count) const
{
    QStringList all;
    for (int n = 1; n <= count; ++n)
        all << results(n);
    return all;
}

void TestResultsImport::filesPreviewedAndImported_data()
{
    QTest::addColumn<QString>("name");
    // When csv is empty, the file is the workbook that python writes. "lines" holds 0 for a
    // problem about the whole file, whose JSON line is null. "after" is checked only when lines is
    // empty.
    QTest::addColumn<QByteArray>("csv");    // the file, or empty for:
    QTest::addColumn<QString>("python");    // a workbook made by this snippet
    QTest::addColumn<QStringList>("told");  // in the summary, or in the problems
    QTest::addColumn<QList<int>>("lines");  // the problems' lines (0: the file's), none when it imports
    QTest::addColumn<QStringList>("after"); // imports: "kc|ceshihege" of candidates 1 to 3

    // The expected state whenever nothing is written: the three rows as seed(3) left them.
    const QStringList seeded = {"第1考场|-", "第1考场|-", "第1考场|-"};
    QTest::newRow("CSV") << "r.csv" << QByteArray("KH,kc,ceshihege\n201806000001,第2考场,合格\n") << QString()
                         << QStringList{"文件按 UTF-8 编码读取"} << QList<int>{}
                         << QStringList{"第2考场|合格", "第1考场|-", "第1考场|-"};
    QTest::newRow("CSV with problems")
        << "r.csv"
        << QByteArray("KH,kc,ceshihege\n201806000001,第2考场,合格\n201899999999,A,\n201806000002,B,通过\n")
        << QString() << QStringList{"不在考生表中", "“通过”"} << QList<int>{3, 4} << seeded;
    // Every cell is a shared-string index. Rich-text runs are joined, so "测试" and "结果" form one
    // header. The preserved spaces around " 第3考场 " are trimmed and the phonetic run is dropped,
    // which gives candidate 2 the value "第3考场|合格".
    QTest::newRow("shared strings, rich text and phonetic runs")
        << "r.xlsx" << QByteArray()
        << QStringLiteral(
               "raw('<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
               "<c r=\"C1\" t=\"s\"><v>2</v></c></row><row r=\"2\"><c r=\"A2\" t=\"s\"><v>3</v></c>"
               "<c r=\"B2\" t=\"s\"><v>4</v></c><c r=\"C2\" t=\"s\"><v>5</v></c></row>', shared=["
               "'<t>中考准考证号</t>', '<t>考场</t>', '<r><rPr><b/></rPr><t>测试</t></r><r><t>结果</t></r>',"
               "'<t>201806000002</t>', '<t xml:space=\"preserve\"> 第3考场 </t><rPh sb=\"0\" "
               "eb=\"1\"><t>ダイ</t></rPh>',"
               "'<r><t>合</t></r><r><t>格</t></r>'])")
        << QStringList{"读取的是 XLSX 工作簿的第一个工作表“成绩”"} << QList<int>{}
        << QStringList{"第1考场|-", "第3考场|合格", "第1考场|-"};
    // openpyxl writes inline strings. The fourth column is reported as ignored, and the first
    // sheet's name appears in the summary.
    QTest::newRow("inline strings, as openpyxl writes them")
        << "r.xlsx" << QByteArray()
        << QStringLiteral("book([['KH', '考场', '专业测试结果', '姓名'], ['201806000003', '第4考场', "
                          "'不合格', '王芳']])")
        << QStringList{"忽略的列：姓名", "工作表“Sheet1”"} << QList<int>{}
        << QStringList{"第1考场|-", "第1考场|-", "第4考场|不合格"};
    // The exam numbers are stored as an integer, in E notation and as a float, and all three must
    // match. The rooms show number formatting: 5 stays "5", 6.0 becomes "6" and 7.5 stays "7.5".
    QTest::newRow("exam numbers stored as numbers")
        << "r.xlsx" << QByteArray()
        << QStringLiteral("raw(rows([['KH', 'kc'], [201806000001, 5]]) + '<row r=\"3\"><c r=\"A3\" t=\"n\">"
                          "<v>2.01806000002E11</v></c><c r=\"B3\"><v>6.0</v></c></row>' + "
                          "rows([[201806000003.0, 7.5]], 4))")
        << QStringList{"3 行测试结果"} << QList<int>{} << QStringList{"5|-", "6|-", "7.5|-"};
    // The second argument of rows gives the starting row, so data sits in rows 3, 6, 7 and 9 with
    // blanks between them. Problems are numbered by sheet row: row 6 has an unknown number, row 7
    // has an 11-digit number, and row 9 has a boolean verdict cell.
    QTest::newRow("problems by row, blank rows kept in the count")
        << "r.xlsx" << QByteArray()
        << QStringLiteral(
               "raw(rows([['KH', 'kc', 'ceshihege']]) + rows([[201806000001, 'A', '合格']], 3)"
               " + rows([[201899999999, 'B', '合格'], [20180600002, 'C', None]], 6)"
               " + '<row r=\"9\"><c r=\"A9\"><v>201806000003</v></c><c r=\"C9\" t=\"b\"><v>1</v></c></row>')")
        << QStringList{"201899999999 不在考生表中", "开头的0", "而这里是“TRUE”"} << QList<int>{6, 7, 9}
        << seeded;
    QTest::newRow("empty sheet") << "r.xlsx" << QByteArray() << QStringLiteral("book([])")
                                 << QStringList{"工作表“Sheet1”是空的，没有表头"} << QList<int>{0} << seeded;
    QTest::newRow("header only") << "r.xlsx" << QByteArray() << QStringLiteral("book([['KH', 'kc']])")
                                 << QStringList{"表头下面没有数据行"} << QList<int>{1} << seeded;
    // Eight MiB of spaces compress far beyond the 100-to-1 limit that the message names.
    QTest::newRow("zip bomb") << "r.xlsx" << QByteArray()
                              << QStringLiteral("raw('<row r=\"1\">' + ' ' * (8 << 20) + '</row>')")
                              << QStringList{"压缩比超过 100 倍", "ZIP 炸弹"} << QList<int>{0} << seeded;
    // Finds the sheet entry in the local header (name length at offset 26, name at 30, size at 22)
    // and in the central directory (name length at 28, name at 46, size at 24). It rewrites the
    // uncompressed size to 1000 in both, so the check cannot rely on the declared size.
    QTest::newRow("zip bomb whose header claims a small size")
        << "r.xlsx" << QByteArray()
        << QStringLiteral("raw('<row r=\"1\">' + ' ' * (8 << 20) + '</row>')\n"
                          "b = bytearray(open(path, 'rb').read())\n"
                          "name = b'xl/worksheets/sheet1.xml'\n"
                          "for sig, at, size in ((b'PK\\x03\\x04', 26, 22), (b'PK\\x01\\x02', 28, 24)):\n"
                          "    i = b.find(sig)\n"
                          "    while i >= 0:\n"
                          "        n = struct.unpack('<H', b[i + at:i + at + 2])[0]\n"
                          "        start = i + (30 if sig == b'PK\\x03\\x04' else 46)\n"
                          "        if bytes(b[start:start + n]) == name:\n"
                          "            b[i + size:i + size + 4] = struct.pack('<I', 1000)\n"
                          "        i = b.find(sig, i + 4)\n"
                          "open(path, 'wb').write(b)\n")
        << QStringList{"ZIP 炸弹"} << QList<int>{0} << seeded;
    // A thousand extra entries are stored uncompressed, so the entry count alone has to trip the
    // check, not the compression ratio.
    QTest::newRow("too many entries")
        << "r.xlsx" << QByteArray()
        << QStringLiteral("raw(rows([['KH', 'kc']]), extra=1000, method=zipfile.ZIP_STORED)")
        << QStringList{"个条目", "ZIP 炸弹"} << QList<int>{0} << seeded;
    // A workbook part that opens with a DOCTYPE declaring an entity must be refused as a whole
    // file, even though its rows are valid.
    QTest::newRow("a DTD") << "r.xlsx" << QByteArray()
                           << QStringLiteral("raw(rows([['KH', 'kc'], ['201806000001', 'A']]), "
                                             "head='<!DOCTYPE workbook [<!ENTITY a \"aaaa\">]>')")
                           << QStringList{"DTD"} << QList<int>{0} << seeded;
    // A valid ZIP without any workbook parts gets the advice to save the file again as .xlsx or
    // CSV.
    QTest::newRow("a zip that is no workbook")
        << "r.xlsx" << QByteArray()
        << QStringLiteral(
               "z = zipfile.ZipFile(path, 'w'); z.writestr('content.xml', '<office:document/>'); z.close()")
        << QStringList{"请在表格软件中另存为 .xlsx 或 CSV"} << QList<int>{0} << seeded;
    // An eight-byte header padded with 504 zero bytes, 512 bytes in all, under an .xls name.
    QTest::newRow("legacy .xls") << "r.xls"
                                 << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + QByteArray(504, '\0'))
                                 << QString() << QStringList{"请另存为 .xlsx 或 CSV"} << QList<int>{0}
                                 << seeded;
    // Starts like a ZIP local header and is then only junk, so the file's structure is reported as
    // broken.
    QTest::newRow("a broken workbook") << "r.xlsx" << QByteArray("PK\x03\x04" + QByteArray(100, 'x'))
                                       << QString() << QStringList{"ZIP 结构有误"} << QList<int>{0} << seeded;
}

void TestResultsImport::filesPreviewedAndImported()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, csv);
    QFETCH(QString, python);
    QFETCH(QStringList, told);
    QFETCH(QList<int>, lines);
    QFETCH(QStringList, after);
    const QByteArray file = python.isEmpty() ? csv : workbook(python);
    // Guards against a workbook snippet that failed, which leaves an empty file.
    QVERIFY(!file.isEmpty());
    const QStringList before = allResults(3);

    const Answer preview = importFile(file, name, true);
    QCOMPARE(preview.status, 200);
    QCOMPARE(preview.body["written"], json(false));
    QList<int> problemLines;
    QString said = QString::fromStdString(preview.body["summary"].get<std::string>());
    for (const json& p : preview.body["problems"]) {
        problemLines << (p["line"].is_null() ? 0 : p["line"].get<int>());
        said += QLatin1Char('\n') + QString::fromStdString(p["message"].get<std::string>());
    }
    for (const QString& part : told)
        QVERIFY2(said.contains(part), qPrintable(said));
    QCOMPARE(problemLines, lines);
    // A preview writes nothing, whatever it finds.
    QCOMPARE(allResults(3), before);

    // The import finds exactly what the preview found: the same rows and changes, or the same
    // problems and nothing written.
    const Answer applied = importFile(file, name, false);
    // Any problem refuses the whole import with 422, listing the same problems as the preview and
    // leaving the table unchanged.
    if (!lines.isEmpty()) {
        QCOMPARE(applied.status, 422);
        QCOMPARE(applied.body["problemCount"], preview.body["problemCount"]);
        QCOMPARE(applied.body["problems"], preview.body["problems"]);
        QCOMPARE(allResults(3), before);
        return;
    }
    QCOMPARE(applied.status, 200);
    QCOMPARE(applied.body["written"], json(true));
    // Every counted or listed member of the answer must equal the preview's; only "written"
    // differs.
    for (const char* member : {"rows", "changed", "passed", "changes", "encoding", "sheet", "missingColumns",
                               "ignoredColumns", "problemCount"})
        QCOMPARE(applied.body[member], preview.body[member]);
    QCOMPARE(allResults(3), after);
}

void TestResultsImport::exportFilledInAndBrought()
{
    // The office's round trip: the console's XLSX export (inline strings, codes as text cells), the
    // rooms and verdicts typed into it with a spreadsheet program, and the same file imported.
    httplib::Client c(m_server->host().toStdString(), m_server->port());
    c.set_basic_auth(StaffName.toStdString(), StaffPassword.toStdString());
    // The console's XLSX export of the three seeded candidates.
    const auto exported = c.Get(StaffPrefix + "export/xlsx");
    QVERIFY(exported && exported->status == 200);
    const QString file = QDir(m_server->dir()).filePath(QStringLiteral("export.xlsx"));
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(exported->body.data(), qint64(exported->body.size()));
    }
    // The expected results show where the export puts things: column J holds the room, column L
    // the verdict, and candidate n sits in row n+1. J3 and L3 therefore change candidate 2 and L4
    // changes candidate 3, which makes changed equal 2.
    const QByteArray filled = workbook(
        QStringLiteral("wb = openpyxl.load_workbook(%1)\nws = wb.active\n"
                       "ws['J3'] = '第7考场'\nws['L3'] = '合格'\nws['L4'] = '不合格'\nwb.save(path)\n")
            .arg(QLatin1Char('\'') + file + QLatin1Char('\'')));
    QVERIFY(!filled.isEmpty());
    const Answer applied = importFile(filled, QStringLiteral("考生表.xlsx"), false);
    QCOMPARE(applied.status, 200);
    QCOMPARE(applied.body["rows"], json(3));
    QCOMPARE(applied.body["changed"], json(2));
    QVERIFY(applied.body["summary"].get<std::string>().find("工作表“考生”") != std::string::npos);
    QCOMPARE(allResults(3), (QStringList{"第1考场|-", "第7考场|合格", "第1考场|不合格"}));
}

void TestResultsImport::commandTakesWorkbooks()
{
    const QString file = QDir(m_server->dir()).filePath(QStringLiteral("成绩.xlsx"));
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The header "考号" stands for KH here and the sheet is named "成绩". The exam number is
        // written as a number.
        out.write(workbook(QStringLiteral("book([['考号', '考场'], [201806000001, '第9考场']], '成绩')")));
    }
    QProcess p;
    dieWithTest(p);
    // Runs the server binary as a one-off command on the same config, which writes to the database
    // that the running server uses.
    p.start(TestServer::serverExecutable(),
            {QStringLiteral("import-results"), file, QStringLiteral("--config"), m_server->configPath()});
    QVERIFY(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitCode() == 0, qPrintable(err));
    QVERIFY2(out.contains(QStringLiteral("导入 1 行测试结果")) &&
                 out.contains(QStringLiteral("读取的是 XLSX 工作簿的第一个工作表“成绩”")),
             qPrintable(out));
    // The command also writes a line to stderr naming the file and sheet it imported.
    QVERIFY2(err.contains(QStringLiteral("导入测试结果 成绩.xlsx（XLSX 工作表“成绩”）")), qPrintable(err));
    QCOMPARE(results(1), QStringLiteral("第9考场|-"));
}

void TestResultsImport::previewAnswersWhileWritersHoldTheLock()
{
    // The test takes the lock every writer of the database takes first (SQLite: the one write
    // transaction of the file; PostgreSQL: the state row every write transaction locks, and the
    // table against every writer). A preview that wrote, or queued as writers do, could not answer
    // until it is let go; a preview in a read-only transaction answers meanwhile.
    sqlite3* db = nullptr;
    PGconn* pg = nullptr;
    // Returns true when the statement succeeds. It uses the PostgreSQL connection when one is
    // open, otherwise the SQLite handle.
    const auto exec = [&](const char* sql) {
        if (pg) {
            PGresult* r = PQexec(pg, sql);
            const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
            PQclear(r);
            return ok;
        }
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    if (m_postgres) {
        pg = PQconnectdb(m_postgres->connectionString().toUtf8().constData());
        QCOMPARE(PQstatus(pg), CONNECTION_OK);
        QVERIFY(exec("BEGIN"));
        // Locks the state row that every write transaction locks, then the tables against every
        // writer, as the comment above describes.
        QVERIFY(exec("SELECT 1 FROM talentreg_state FOR UPDATE"));
        QVERIFY(exec("LOCK TABLE candidates, audit IN EXCLUSIVE MODE"));
    } else {
        QCOMPARE(sqlite3_open(QFile::encodeName(m_server->databasePath()).constData(), &db), SQLITE_OK);
        // IMMEDIATE takes SQLite's single write lock at BEGIN rather than at the first write.
        QVERIFY(exec("BEGIN IMMEDIATE"));
    }
    // An uncommitted room change for id 3, the candidate that the file's second row names.
    QVERIFY(exec("UPDATE candidates SET kc = '锁住时的考场' WHERE id = 3"));

    // The file changes candidate 1's room and verdict and candidate 3's room, which gives changed
    // 2.
    const QByteArray file = "KH,kc,ceshihege\n201806000001,第2考场,合格\n201806000003,第3考场,\n";
    const Answer preview = importFile(file, QStringLiteral("r.csv"), true);
    QCOMPARE(preview.status, 200);
    QCOMPARE(preview.body["problemCount"], json(0));
    QCOMPARE(preview.body["changed"], json(2));
    // It reads what is committed: not the test's uncommitted room.
    QCOMPARE(preview.body["changes"][1]["before"]["kc"], json("第1考场"));

    // The rollback releases the lock and discards the uncommitted room, so the real import can
    // write. Candidate 3's empty verdict still reads "-".
    QVERIFY(exec("ROLLBACK"));
    if (pg)
        PQfinish(pg);
    else
        sqlite3_close(db);
    QCOMPARE(importFile(file, QStringLiteral("r.csv"), false).status, 200);
    QCOMPARE(allResults(3), (QStringList{"第2考场|合格", "第1考场|-", "第3考场|-"}));
}

void TestResultsImport::appliesCommitDuringPreviewRead()
{
    // Inside the read-only transaction a preview runs in, a registration and a results import
    // commit through the server; the transaction goes on seeing the one snapshot it began with.
    const std::unique_ptr<CandidateStore> store = openStore();
    // Candidate 50 is not among the three seeded rows.
    const QString newcomer = examNumber(50);
    std::string registered;
    int status = 0;
    // Everything in this callback happens inside the store's one read transaction.
    store->read([&](CandidateReader& reader) {
        QVERIFY(!reader.findByKH(newcomer.toStdString()));
        // The registration and the import each commit through the server while this read
        // transaction stays open.
        registered = registerCandidate(newcomer);
        status = importFile("KH,kc\n201806000002,第6考场\n", QStringLiteral("r.csv"), false).status;
        QVERIFY(!reader.findByKH(newcomer.toStdString()));
        // Candidate 2 still shows the seeded room, although the import just committed "第6考场".
        QCOMPARE(reader.findByKH(examNumber(2).toStdString())->values[Kc],
                 std::optional<std::string>("第1考场"));
    });
    // Checked after read returns, once the transaction has ended.
    QCOMPARE(registered, std::string("applied"));
    QCOMPARE(status, 200);
    store->read([&](CandidateReader& reader) {
        QVERIFY(reader.findByKH(newcomer.toStdString()));
        // findByKHs answers one optional per key in the given order, left empty for an unknown
        // exam number.
        const std::vector<std::optional<CandidateRow>> rows = reader.findByKHs(
            std::vector<std::string>{examNumber(2).toStdString(), "201899999999", newcomer.toStdString()});
        QCOMPARE(rows.size(), std::size_t(3));
        QCOMPARE(rows[0]->values[Kc], std::optional<std::string>("第6考场"));
        QVERIFY(!rows[1]);
        QCOMPARE(rows[2]->values[KH], std::optional<std::string>(newcomer.toStdString()));
    });
}

void TestResultsImport::answerListsBoundedRows()
{
    constexpr int Count = 3000;
    // The server is stopped while the store replaces the table, then started on 3,000 candidates.
    m_server->stop();
    seed(Count);
    QVERIFY(m_server->start());
    // Rows 2 to 1201 of the file stay as they are, the 1,800 after them change.
    QByteArray file = "KH,kc\n";
    for (int n = 1; n <= Count; ++n)
        file += examNumber(n).toUtf8() + (n <= 1200 ? ",第1考场\n" : ",第2考场\n");
    const Answer preview = importFile(file, QStringLiteral("r.csv"), true);
    QCOMPARE(preview.status, 200);
    QCOMPARE(preview.body["rows"], json(Count));
    QCOMPARE(preview.body["changed"], json(1800));
    const json& changes = preview.body["changes"];
    // Only 1,000 changes are listed, although all 3,000 rows are counted.
    QCOMPARE(changes.size(), std::size_t(1000));
    // The rows that change come first: the first thousand of them, in the order of the file.
    QCOMPARE(changes[0]["line"], json(1202));
    QCOMPARE(changes[999]["line"], json(2201));
    for (const json& c : changes)
        QCOMPARE(c["changed"], json(true));
    // 1,000 are listed and all of them change. The other 2,000 are not listed, and 1,800 − 1,000 =
    // 800 of those change.
    QVERIFY2(preview.body["summary"].get<std::string>().find(
                 "列出其中 1000 行（1000 行有变化）；另有 2000 行未列出，其中 800 行有变化") !=
                 std::string::npos,
             preview.body["summary"].get<std::string>().c_str());

    // A few changes among many that stay: all of them listed, and the first of the others.
    QByteArray few = "KH,kc\n";
    for (int n = 1; n <= Count; ++n)
        few += examNumber(n).toUtf8() + (n % 1000 == 0 ? ",第3考场\n" : ",第1考场\n");
    const Answer fewShown = importFile(few, QStringLiteral("r.csv"), true);
    const json& some = fewShown.body["changes"];
    QCOMPARE(some.size(), std::size_t(1000));
    int changed = 0;
    for (const json& c : some)
        changed += c["changed"].get<bool>();
    QCOMPARE(changed, 3);
    QCOMPARE(some[0]["line"], json(2));

    // Problems: counted all, the first thousand listed, in the preview and in the refusal alike.
    QByteArray bad = "KH,ceshihege\n";
    for (int n = 1; n <= 1500; ++n)
        bad += examNumber(n).toUtf8() + ",通过\n";
    const Answer shown = importFile(bad, QStringLiteral("bad.csv"), true);
    QCOMPARE(shown.body["problemCount"], json(1500));
    QCOMPARE(shown.body["problems"].size(), std::size_t(1000));
    QCOMPARE(shown.body["problems"][999]["line"], json(1001));
    const Answer refused = importFile(bad, QStringLiteral("bad.csv"), false);
    QCOMPARE(refused.status, 422);
    QCOMPARE(refused.body["problemCount"], json(1500));
    QCOMPARE(refused.body["problems"], shown.body["problems"]);

    // The whole file is still written.
    QCOMPARE(importFile(file, QStringLiteral("r.csv"), false).body["changed"], json(1800));
    QCOMPARE(results(Count), QStringLiteral("第2考场|-"));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestResultsImport)
#include "TestResultsImport.moc"
