// The staff commands of the real talentreg-server (import-results, import-photos, export) on a
// real SQLite file and a real PostgreSQL schema: good and bad files, the summary or the error, and
// nothing half-written.
#include "base/wire/RowSet.h"
#include "server/security/Account.h"
#include "server/staff/CsvReader.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateRow.h"
#include "server/store/CandidateWriter.h"
#include "server/store/PgCandidateStore.h"
#include "server/store/SqliteCandidateStore.h"
#include "tests/util/DieWithTest.h"
#include "tests/util/TestPostgres.h"
#include "tests/util/TestServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using nlohmann::json;
using namespace CandidateSchema;

namespace {
// Every identity number of the fixture; none may appear in any output or in the audit.
const QStringList IdentityNumbers = {QStringLiteral("11010519491231002X"),
                                     QStringLiteral("360426199101010071")};

// Result of one server process. exitCode stays -1 both when the process does not finish within the
// 60-second wait and when it crashes. out and err are filled only once the process has finished.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Returns the bytes of a test picture for a kind string. Sized kinds draw a gradient whose red and
// green follow x and y modulo 256, with blue fixed at 128. The "clear" kind leaves the same size
// fully transparent.
QByteArray picture(const QString& kind)
{
    // "png:WxH", "jpeg:WxH", "clear:WxH" (a fully transparent PNG), or raw bytes described below.
    if (kind == QLatin1String("text"))
        return "these are not the pixels you are looking for\n";
    // Starts with the 8-byte PNG signature, so the bytes look like a PNG, then has 200 filler
    // bytes where the chunks should be. The photo import must call this damaged, not "not a
    // picture".
    if (kind == QLatin1String("broken-png"))
        return QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(200, 'z');
    if (kind == QLatin1String("empty"))
        return {};
    // The first half of a real 600×800 JPEG: it has a valid start but no end, which the photo
    // import must report as incomplete.
    if (kind == QLatin1String("cut-jpeg")) {
        const QByteArray whole = picture(QStringLiteral("jpeg:600x800"));
        return whole.left(whole.size() / 2);
    }
    // For example, "png:2000x3000" splits into "png" and "2000x3000", and then into width 2000 and
    // height 3000.
    const QStringList parts = kind.split(QLatin1Char(':'));
    const QStringList size = parts.value(1).split(QLatin1Char('x'));
    QImage image(size.value(0).toInt(), size.value(1).toInt(), QImage::Format_ARGB32);
    // The transparent fill survives only because the save below writes "clear" as PNG; JPEG has no
    // alpha channel.
    if (parts[0] == QLatin1String("clear")) {
        image.fill(Qt::transparent);
    } else {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x % 256, y % 256, 128));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Only "jpeg" is saved as JPG; "png" and "clear" both become PNG.
    image.save(&buffer, parts[0] == QLatin1String("jpeg") ? "JPG" : "PNG");
    return bytes;
}

// Builds a fixture row from (field, text) pairs. Fields not named stay as a default CandidateRow
// leaves them, and results() and snapshot() read those as null.
CandidateRow candidate(std::initializer_list<std::pair<Field, const char*>> values)
{
    CandidateRow row;
    for (const auto& [field, value] : values)
        row.values[field] = value;
    return row;
}
} // namespace

// Every test function runs once per backend. init() builds a fresh directory, settings file and
// three-row fixture. The helpers start the server executable as a separate process and read the
// database back through a store connection of the test's own.
class TestStaffCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void importResults_data();
    void importResults();
    void importPhotos_data();
    void importPhotos();
    void exportForSpreadsheets();
    void exportNeutralisesFormulaStarts_data();
    void exportNeutralisesFormulaStarts();
    void auditOfImports();
    void importWhileServing();
    void usage_data();
    void usage();
    void accountCommands();
    void settingsAccountMovesToDatabase();
    void calendarCommand();
    void olderSqliteDatabaseUpgraded();
    void accountsWithoutAdministrationUpgraded();

private:
    // Like run(), but writes input to the process's standard input and then closes it. Commands
    // that read a password line therefore see end of input instead of waiting.
    Run runWithInput(const QStringList& args, const QByteArray& input) const;
    // The raw bytes of s.ini, or empty if the file cannot be opened. Tests compare it before and
    // after a command to prove the command left the file alone.
    QByteArray settingsFile() const;
    // The fixture's database through a connection of its own; `sqliteFile` for the SQLite rows.
    std::unique_ptr<CandidateStore> openStore(const QString& sqliteFile = {}) const;
    // Starts the server executable with args plus "--config s.ini", in the temporary directory,
    // and waits up to 60 seconds.
    Run run(const QStringList& args) const;
    QString path(const QString& name) const { return m_dir->filePath(name); }
    void writeFile(const QString& name, const QByteArray& data) const;
    // Every row, every photo's bytes and the audit, as one comparable text.
    QString snapshot() const;
    // Every audit entry, in the order the store scans them.
    std::vector<AuditEntry> audit() const;
    QString results(const char* kh) const; // "ceshih|kc|ceshihege", "-" for null
    // Fails the current test if the text contains any number from IdentityNumbers.
    static void verifyNoIdentityNumber(const QString& text);

    // One temporary directory per test, created in init() and released in cleanup(). It holds
    // s.ini, t.sqlite and every input and output file.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Set only for the postgresql data row. openStore() and the backend-specific tests use whether
    // it is null to tell the backends apart.
    std::unique_ptr<TestPostgres> m_postgres;
};

void TestStaffCommands::initTestCase_data()
{
    // All-or-nothing is the store's transaction: every case runs on both backends.
    QTest::addColumn<QString>("backend");
    // These global data rows make every test function below run twice, once against each backend.
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

std::unique_ptr<CandidateStore> TestStaffCommands::openStore(const QString& sqliteFile) const
{
    // With PostgreSQL the sqliteFile argument is ignored, and every connection goes to the test
    // schema.
    if (m_postgres)
        return std::make_unique<PgCandidateStore>(m_postgres->connectionString());
    // The default t.sqlite matches the database name written into s.ini, inside the same directory
    // that run() uses as the working directory.
    return std::make_unique<SqliteCandidateStore>(sqliteFile.isEmpty() ? path(QStringLiteral("t.sqlite"))
                                                                       : sqliteFile);
}

void TestStaffCommands::init()
{
    QFETCH_GLOBAL(QString, backend);
    // A new directory for each test, so no file or database from one test is visible to the next.
    m_dir = std::make_unique<QTemporaryDir>();
    // A relative name: both s.ini and every server process's working directory are in this
    // directory, the same place openStore() opens by default.
    writeFile(QStringLiteral("s.ini"), "[server]\ndatabase=t.sqlite\n");
    if (backend == QLatin1String("postgresql")) {
        TALENTREG_REQUIRE_POSTGRES();
        m_postgres = std::make_unique<TestPostgres>();
        QVERIFY(m_postgres->isValid());
        // QSettings writes the PostgreSQL keys into s.ini when it is destroyed at the end of this
        // block, before any server process reads the file.
        QSettings ini(path(QStringLiteral("s.ini")), QSettings::IniFormat);
        const auto settings = m_postgres->serverSettings();
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            ini.setValue(it.key(), it.value());
    }
    // The first row fills every field, including a school and an address that begin like
    // spreadsheet formulas and a speciality with trailing spaces. The second has a name with a
    // comma, quotes and a line break, a school starting with "+", and a phone of "-1". The third
    // has only an exam number and a name.
    const std::vector<CandidateRow> rows = {
        candidate({{KH, "201806000001"},
                   {Sfz, "11010519491231002X"},
                   {StudentName, "韩梅梅"},
                   {School, "=HYPERLINK(\"http://example.invalid\",\"看成绩\")"},
                   {Tel, "013800000000"},
                   {Addr, "@SUM(1+1)"},
                   {Zhuanye, "器乐        "},
                   {Ceshih, "CS0001"},
                   {Sex, "女"},
                   {Kc, "第1考场"},
                   {Zkcj, "612.5"},
                   {Ceshihege, "合格"},
                   {Photo, "old-1"}}),
        candidate({{KH, "201806000002"},
                   {Sfz, "360426199101010071"},
                   {StudentName, "李,雷\"小\"\n二"},
                   {School, "+城南中学"},
                   {Tel, "-1"},
                   {Sex, "男"},
                   {Photo, "shared"}}),
        candidate({{KH, "201806000003"}, {StudentName, "王芳"}, {Photo, "shared"}}),
    };
    // The fixture is written through the test's own connection, before any server process runs.
    const std::unique_ptr<CandidateStore> store = openStore();
    std::size_t next = 0;
    // replaceAll takes rows through this callback, and the callback returns false once all three
    // rows have been given.
    store->replaceAll([&](CandidateRow& row, Picture& photo) {
        if (next == rows.size())
            return false;
        row = rows[next];
        // Only rows 1 and 2 get picture bytes. Row 3 names the key "shared" like row 2, so two
        // rows show one stored picture, while "old-1" is shown by row 1 alone.
        if (next < 2)
            photo = {"image/jpeg", picture(QStringLiteral("jpeg:60x80")).toStdString()};
        ++next;
        return true;
    });
}

void TestStaffCommands::cleanup()
{
    // Releases the PostgreSQL helper before the directory, so the next test starts again from
    // init().
    m_postgres.reset();
    m_dir.reset();
}

Run TestStaffCommands::run(const QStringList& args) const
{
    QProcess p;
    p.setWorkingDirectory(m_dir->path());
    dieWithTest(p);
    p.start(TestServer::serverExecutable(),
            args + QStringList{QStringLiteral("--config"), path(QStringLiteral("s.ini"))});
    Run r;
    // On timeout, r keeps exitCode -1 and empty texts, which the callers' exit-code checks then
    // report.
    if (!p.waitForFinished(60000))
        return r;
    // A crash gives -1 instead of the exit code of an abnormal end, which means nothing.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

Run TestStaffCommands::runWithInput(const QStringList& args, const QByteArray& input) const
{
    QProcess p;
    p.setWorkingDirectory(m_dir->path());
    dieWithTest(p);
    p.start(TestServer::serverExecutable(),
            args + QStringList{QStringLiteral("--config"), path(QStringLiteral("s.ini"))});
    // The whole input is written before the wait. Closing the write channel then gives the process
    // end of file after it.
    p.write(input);
    p.closeWriteChannel();
    Run r;
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QByteArray TestStaffCommands::settingsFile() const
{
    QFile f(path(QStringLiteral("s.ini")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestStaffCommands::writeFile(const QString& name, const QByteArray& data) const
{
    QFile f(path(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QString TestStaffCommands::snapshot() const
{
    const std::unique_ptr<CandidateStore> store = openStore();
    QStringList lines;
    QStringList keys;
    // Makes one line per row, with every column joined by "|" and "<null>" for a null cell. Any
    // changed, cleared or added cell therefore changes the text.
    store->scan([&](CandidateStore::Cells cells) {
        QStringList cols;
        for (const auto& c : cells)
            cols.append(c ? QString::fromUtf8(c->data(), qsizetype(c->size())) : QStringLiteral("<null>"));
        lines.append(cols.join(QLatin1Char('|')));
        // Photo keys are collected during the scan and looked up only after it has finished.
        if (cells[Photo])
            keys.append(QString::fromUtf8(cells[Photo]->data(), qsizetype(cells[Photo]->size())));
    });
    for (const QString& key : std::as_const(keys)) {
        const auto p = store->photo(key.toStdString());
        // Each shown key is followed by the SHA-256 of its bytes, or by "missing". A replaced or
        // deleted picture changes the snapshot even when the keys stay the same. The fixture gives
        // one line for "shared" for each of rows 2 and 3.
        lines.append(key + QLatin1Char('=') +
                     (p ? QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(p->bytes),
                                                                       QCryptographicHash::Sha256)
                                                  .toHex())
                        : QStringLiteral("missing")));
    }
    // Only the count of audit entries is kept, as the last line. exportForSpreadsheets() strips
    // that line to compare the rows and photos alone.
    int audited = 0;
    store->scanAudit([&audited](const AuditEntry&) { ++audited; });
    lines.append(QStringLiteral("audit %1").arg(audited));
    return lines.join(QLatin1Char('\n'));
}

std::vector<AuditEntry> TestStaffCommands::audit() const
{
    const std::unique_ptr<CandidateStore> store = openStore();
    std::vector<AuditEntry> entries;
    store->scanAudit([&entries](const AuditEntry& e) { entries.push_back(e); });
    return entries;
}

QString TestStaffCommands::results(const char* kh) const
{
    const std::unique_ptr<CandidateStore> store = openStore();
    // This value is returned unchanged when no row has the wanted exam number.
    QString found = QStringLiteral("no such row");
    store->scan([&](CandidateStore::Cells cells) {
        // A null KH cell never equals the wanted number, so such rows are skipped.
        if (cells[KH] != std::string_view(kh))
            return;
        QStringList parts;
        // For example, the fixture's first row gives "CS0001|第1考场|合格" and its third gives "-|-|-".
        for (Field f : {Ceshih, Kc, Ceshihege})
            parts.append(cells[f] ? QString::fromUtf8(cells[f]->data(), qsizetype(cells[f]->size()))
                                  : QStringLiteral("-"));
        found = parts.join(QLatin1Char('|'));
    });
    return found;
}

void TestStaffCommands::verifyNoIdentityNumber(const QString& text)
{
    // Only the first 17 characters are compared, so the check also fails on a number whose last
    // character was dropped or changed.
    for (const QString& sfz : IdentityNumbers)
        QVERIFY2(!text.contains(sfz.left(17)), qPrintable(text));
}

void TestStaffCommands::importResults_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("told");  // on stdout when it succeeds, on stderr when it fails
    QTest::addColumn<QStringList>("after"); // succeeds: the results of rows 1, 2 and 3; fails: empty

    // The fixture's results as init() wrote them, for a good file that changes nothing.
    const QStringList untouched = {"CS0001|第1考场|合格", "-|-|-", "-|-|-"};
    // An empty after list is what marks a case that must be refused.
    const QStringList refused = {};

    // Rows 2 and 3 change and row 1, which is not in the file, keeps its results. Only one of the
    // two new verdicts is a pass, hence one pass counted.
    QTest::newRow("field names, LF") << QByteArray("KH,ceshih,kc,ceshihege\n201806000002,CS0002,第2考场,"
                                                   "不合格\n201806000003,CS0003,第2考场,合格\n")
                                     << QStringList{"已从 r.csv 导入 2 行测试结果",
                                                    "2 名考生的结果有变化，0 名不变", "其中合格 1 名"}
                                     << QStringList{"CS0001|第1考场|合格", "CS0002|第2考场|不合格",
                                                    "CS0003|第2考场|合格"};
    // Chinese header names after a BOM, with CRLF line ends. Quoted cells keep their comma, and a
    // doubled quote inside quotes reads as one quote, so row 2 gets "CS,0002" and a room name with
    // quotes.
    QTest::newRow("BOM, CRLF, Chinese headers, quoted comma and quotes")
        << QByteArray("\xEF\xBB\xBF中考准考证号,准考证号,考场,测试结果\r\n"
                      "\"201806000002\",\"CS,0002\",\"第\"\"2\"\"考场\",合格\r\n")
        << QStringList{"导入 1 行测试结果"}
        << QStringList{"CS0001|第1考场|合格", "CS,0002|第\"2\"考场|合格", "-|-|-"};
    // Only a verdict column is known. Row 1 keeps its stored ceshih and kc and gets a new verdict,
    // while row 2 gets only a verdict. The quoted note spans two lines as one cell, and the blank
    // line between the rows is skipped.
    QTest::newRow("verdict only, other columns and a multi-line note ignored")
        << QByteArray("考号,姓名,备注,专业测试结果\n201806000001,韩梅梅,\"第一行\n第二行\",不合格\n\n"
                      "201806000002,李雷,,合格\n")
        << QStringList{"导入 2 行测试结果", "文件中没有的列保持原值：ceshih、kc", "忽略的列：姓名、备注"}
        << QStringList{"CS0001|第1考场|不合格", "-|-|合格", "-|-|-"};
    // The exam number comes in the ="…" form that export writes and still matches row 1. " CS0009
    // " is stored trimmed, and the empty kc cell makes kc null, shown as "-".
    QTest::newRow("empty cell clears, cells trimmed, exported codes read back")
        << QByteArray("KH,ceshih,kc,ceshihege\n\"=\"\"201806000001\"\"\", CS0009 ,,合格\n")
        << QStringList{"1 名考生的结果有变化"} << QStringList{"CS0009|-|合格", "-|-|-", "-|-|-"};
    // The values equal what is stored, so the row counts as unchanged. It still counts as one
    // imported row, so importResults() expects one audit entry.
    QTest::newRow("same as stored") << QByteArray(
                                           "KH,ceshih,kc,ceshihege\n201806000001,CS0001,第1考场,合格\n")
                                    << QStringList{"0 名考生的结果有变化，1 名不变"} << untouched;
    // Trailing empty header cells and all-empty rows are ignored, and the last line has no line
    // break. Only row 3 is imported.
    QTest::newRow("trailing empty cells and rows, no final line break")
        << QByteArray("KH,ceshih,kc,ceshihege,,\r\n201806000003,CS3,第3考场,合格,,\r\n,,,,,\r\n,,,,,")
        << QStringList{"导入 1 行测试结果"}
        << QStringList{"CS0001|第1考场|合格", "-|-|-", "CS3|第3考场|合格"};

    // The verdict cell is not valid UTF-8. The summary must say the file was read as GB18030, and
    // row 1 keeps its ceshih while kc becomes "A".
    QTest::newRow("GB18030, as a Chinese-locale spreadsheet saves it")
        << QByteArray("KH,kc,ceshihege\n201806000001,A,\xBA\xCF\xB8\xF1\n")
        << QStringList{"导入 1 行测试结果", "文件按 GB18030 编码读取"}
        << QStringList{"CS0001|A|合格", "-|-|-", "-|-|-"};
    // The length 44 must be given because the text holds NUL bytes, where a plain constructor
    // would stop: 2 bytes of byte-order mark, 12 for "KH,kc\n" and 30 for "201806000003,B\n". The
    // literal is split after each "\0" so that a following digit is not read into an octal escape.
    QTest::newRow("UTF-16 with its byte-order mark")
        << QByteArray("\xFF\xFEK\0H\0,\0k\0c\0\n\0"
                      "2\0"
                      "0\0"
                      "1\0"
                      "8\0"
                      "0\0"
                      "6\0"
                      "0\0"
                      "0\0"
                      "0\0"
                      "0\0"
                      "0\0"
                      "3\0,\0B\0\n\0",
                      44)
        << QStringList{"导入 1 行测试结果", "文件按 UTF-16 编码读取"}
        << QStringList{"CS0001|第1考场|合格", "-|-|-", "-|B|-"};

    // Each bad file holds a good row as well: nothing of it may be written.
    QTest::newRow("exam number in scientific notation")
        << QByteArray("KH,ceshih,kc,ceshihege\n201806000002,CS2,第2考场,合格\n2.01806E+11,CS3,第3考场,合格\n")
        << QStringList{"r.csv:3：", "“2.01806E+11”是科学计数法，已丢失数字", "没有写入任何内容"} << refused;
    // The same check applies to the ticket column, not only to the exam number.
    QTest::newRow("ticket number in scientific notation")
        << QByteArray("KH,ceshih\n201806000002,CS2\n201806000003,2.018E+07\n")
        << QStringList{"r.csv:3：专业测试准考证号“2.018E+07”是科学计数法"} << refused;
    // Eleven digits: the message points at a dropped leading zero.
    QTest::newRow("exam number lost a digit")
        << QByteArray("KH,kc\n201806000002,A\n20180600003,B\n")
        << QStringList{"r.csv:3：", "应为12位数字", "开头的0"} << refused;
    QTest::newRow("exam number with a letter") << QByteArray("KH,kc\n201806000002,A\n20180600000A,B\n")
                                               << QStringList{"r.csv:3：", "12位数字"} << refused;
    // An 18-character identity number in the exam number column is refused with its length.
    // verifyNoIdentityNumber() makes sure it is not echoed back.
    QTest::newRow("identity number in the exam number column")
        << QByteArray("KH,kc\n201806000002,A\n11010519491231002X,B\n")
        << QStringList{"r.csv:3：", "（18 个字符）"} << refused;
    QTest::newRow("exam number missing")
        << QByteArray("KH,kc\n201806000002,A\n,B\n") << QStringList{"r.csv:3：缺少中考准考证号"} << refused;
    QTest::newRow("no exam number column")
        << QByteArray("姓名,ceshih\n韩梅梅,CS\n") << QStringList{"r.csv:1：缺少中考准考证号列"} << refused;
    // A file with an exam number column but none of ceshih, kc or ceshihege is refused.
    QTest::newRow("no result column") << QByteArray("KH,姓名\n201806000001,韩梅梅\n")
                                      << QStringList{"r.csv:1：缺少测试结果的列"} << refused;
    // A semicolon-separated file is refused at its header, with a hint about commas.
    QTest::newRow("semicolons") << QByteArray("KH;ceshih;kc;ceshihege\n201806000001;CS;A;合格\n")
                                << QStringList{"r.csv:1：", "逗号"} << refused;
    // "考场" and "kc" both name the room field, so the header maps two columns to it.
    QTest::newRow("two columns for one field") << QByteArray("KH,考场,kc\n201806000001,A,B\n")
                                               << QStringList{"r.csv:1：表头中有两列都是考场"} << refused;
    // The number has the right form but is not in the table.
    QTest::newRow("unknown exam number")
        << QByteArray("KH,kc\n201806000001,A\n201899999999,B\n")
        << QStringList{"r.csv:3：中考准考证号 201899999999 不在考生表中"} << refused;
    QTest::newRow("duplicate") << QByteArray("KH,kc\n201806000001,A\n201806000002,B\n201806000001,C\n")
                               << QStringList{"r.csv:4：中考准考证号 201806000001 与第 2 行重复"} << refused;
    QTest::newRow("every problem listed")
        << QByteArray("KH,kc\n2.01806E+11,A\n201806000002,B\n201806000002,C\n")
        << QStringList{"发现 2 处错误", "r.csv:2：", "r.csv:4："} << refused;
    QTest::newRow("line counted through a multi-line cell")
        << QByteArray("KH,备注,kc\n201806000001,\"a\r\nb\r\nc\",A\r\nbad,x,B\r\n")
        << QStringList{"r.csv:5：", "12位数字"} << refused;
    QTest::newRow("quote not closed") << QByteArray("KH,kc\n201806000001,A\n201806000002,\"B\n")
                                      << QStringList{"r.csv:3：引号没有结束"} << refused;
    QTest::newRow("text after a closing quote") << QByteArray("KH,kc\n201806000001,\"A\"x\n")
                                                << QStringList{"r.csv:2：引号后面应是逗号或换行"} << refused;
    QTest::newRow("quote inside an unquoted cell")
        << QByteArray("KH,kc\n201806000001,A\"x\"\n") << QStringList{"r.csv:2：", "引号"} << refused;
    QTest::newRow("UTF-16 without its byte-order mark")
        << QByteArray("K\0H\0,\0k\0c\0\n\0", 12) << QStringList{"r.csv:1：", "NUL", "CSV UTF-8"} << refused;
    // With its mark the header decodes (2 + 10 bytes) but no data rows follow.
    QTest::newRow("UTF-16 header only")
        << QByteArray("\xFF\xFEK\0H\0,\0k\0c\0", 12) << QStringList{"r.csv:1：表头下面没有数据行"} << refused;
    // A cell that fits neither encoding is refused, and the message mentions GB18030.
    QTest::newRow("neither UTF-8 nor GB18030") << QByteArray("KH,kc\n201806000001,A\n201806000002,\x80\n")
                                               << QStringList{"r.csv:3：", "GB18030"} << refused;
    QTest::newRow("verdict that is no verdict")
        << QByteArray("KH,ceshihege\n201806000001,合格\n201806000002,通过\n201806000003,PASS\n")
        << QStringList{"r.csv:3：专业测试结果只能是“合格”“不合格”或空白，而这里是“通过”", "r.csv:4："}
        << refused;
    // A line break inside a quoted cell is valid CSV but is refused for the room field.
    QTest::newRow("line break in a room") << QByteArray("KH,kc\n201806000001,\"第1\n考场\"\n")
                                          << QStringList{"r.csv:2：考场中有换行或控制字符"} << refused;
    QTest::newRow("more cells than the header")
        << QByteArray("KH,kc\n201806000001,A,B\n") << QStringList{"r.csv:2：", "多出"} << refused;
    // Sixty-five characters are over the room field's length limit.
    QTest::newRow("value too long") << QByteArray("KH,kc\n201806000001," + QByteArray(65, 'A') + "\n")
                                    << QStringList{"r.csv:2：考场过长"} << refused;
    QTest::newRow("header only") << QByteArray("KH,kc\r\n") << QStringList{"r.csv:1：表头下面没有数据行"}
                                 << refused;
    // A file holding only a BOM counts as empty, and its message names no line.
    QTest::newRow("empty file") << QByteArray("\xEF\xBB\xBF") << QStringList{"r.csv：文件是空的"} << refused;
}

void TestStaffCommands::importResults()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, told);
    QFETCH(QStringList, after);
    writeFile(QStringLiteral("r.csv"), file);
    // Taken before the run, so a refused import can be checked against rows, photo hashes and
    // audit count at once.
    const QString before = snapshot();
    const std::size_t auditedBefore = audit().size();

    const Run r = run({QStringLiteral("import-results"), QStringLiteral("r.csv")});
    verifyNoIdentityNumber(r.out + r.err);
    // Success messages go to stdout and refusals to stderr. The expected fragments are searched in
    // the stream that the case's outcome selects.
    const QString& text = after.isEmpty() ? r.err : r.out;
    for (const QString& part : told)
        QVERIFY2(text.contains(part), qPrintable(r.out + r.err));

    // A refusal must exit with 1, print nothing to stdout and leave the snapshot identical: no
    // row, photo or audit entry written.
    if (after.isEmpty()) {
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.out.isEmpty());
        QCOMPARE(snapshot(), before);
        return;
    }
    QCOMPARE(r.exitCode, 0);
    // One line for the log: who imported what.
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
    // The log line marks the import as run on this machine, under an account whose name starts
    // with "os:".
    QVERIFY2(r.err.contains(QStringLiteral("（本机）导入测试结果 r.csv")) &&
                 r.err.contains(QStringLiteral("账号 os:")),
             qPrintable(r.err));
    QCOMPARE((QStringList{results("201806000001"), results("201806000002"), results("201806000003")}), after);
    // One audit line per row of the file.
    const int rows = QRegularExpression(QStringLiteral("导入 (\\d+) 行")).match(r.out).captured(1).toInt();
    QCOMPARE(audit().size(), auditedBefore + std::size_t(rows));
}

void TestStaffCommands::importPhotos_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("kinds"); // see picture()
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<QStringList>("stored"); // succeeds: "KH=WxH" of each imported photo; fails: empty

    // 2000×3000 is scaled by the smaller of 600/2000 and 800/3000, which is 800/3000. The width
    // becomes 533.3, stored as 533, giving 533×800.
    QTest::newRow("oversized PNG re-encoded smaller")
        << QStringList{"201806000001.png"} << QStringList{"png:2000x3000"}
        << QStringList{"已从 photos 导入 1 张照片，缩小到 600×800 以内，替换了考生原有的照片。"}
        << QStringList{"201806000001=533x800"};
    // 600/1600 = 0.375 is smaller than 800/400, so 1600×400 becomes 600×150.
    QTest::newRow("wide picture fitted by its width")
        << QStringList{"201806000003.jpg"} << QStringList{"jpeg:1600x400"}
        << QStringList{"缩小到 600×800 以内"} << QStringList{"201806000003=600x150"};
    // Pictures within 600×800 keep their size. The format is judged by content (the .jpg file
    // holds PNG data), an upper-case .JPEG is accepted, and the two system files are skipped
    // rather than refused.
    QTest::newRow("small pictures kept, content decides, clutter ignored")
        << QStringList{"201806000002.jpg", "201806000003.JPEG", ".DS_Store", "Thumbs.db"}
        << QStringList{"png:300x400", "jpeg:120x160", "text", "text"}
        << QStringList{"已从 photos 导入 2 张照片，都替换了考生原有的照片。"}
        << QStringList{"201806000002=300x400", "201806000003=120x160"};
    // A transparent PNG is stored as JPEG with its transparent area turned white, which
    // importPhotos() checks at a centre pixel.
    QTest::newRow("transparency becomes white")
        << QStringList{"201806000002.png"} << QStringList{"clear:200x200"} << QStringList{"导入 1 张照片"}
        << QStringList{"201806000002=200x200"};

    // The bad file is named by its path under photos, and the good file beside it must not be
    // stored either.
    QTest::newRow("not a picture") << QStringList{"201806000001.jpg", "201806000002.png"}
                                   << QStringList{"text", "png:300x400"}
                                   << QStringList{"photos/201806000001.jpg：不是 JPEG 或 PNG 图片",
                                                  "没有写入任何内容"}
                                   << QStringList();
    QTest::newRow("damaged PNG") << QStringList{"201806000002.png"} << QStringList{"broken-png"}
                                 << QStringList{"photos/201806000002.png：图片已损坏"} << QStringList();
    QTest::newRow("JPEG cut short") << QStringList{"201806000001.png", "201806000002.jpg"}
                                    << QStringList{"png:300x400", "cut-jpeg"}
                                    << QStringList{"photos/201806000002.jpg：图片不完整"} << QStringList();
    QTest::newRow("empty file") << QStringList{"201806000002.png", "201806000003.jpg"}
                                << QStringList{"png:300x400", "empty"}
                                << QStringList{"photos/201806000003.jpg：文件是空的"} << QStringList();
    QTest::newRow("too small") << QStringList{"201806000002.png"} << QStringList{"png:10x10"}
                               << QStringList{"图片太小"} << QStringList();
    QTest::newRow("unknown exam number")
        << QStringList{"201806000002.png", "201899999999.png"} << QStringList{"png:300x400", "png:300x400"}
        << QStringList{"photos/201899999999.png：中考准考证号 201899999999 不在考生表中"} << QStringList();
    QTest::newRow("name is not an exam number")
        << QStringList{"韩梅梅.jpg"} << QStringList{"jpeg:120x160"}
        << QStringList{"photos/韩梅梅.jpg：文件名应为12位中考准考证号"} << QStringList();
    // Reported on the second file, naming the first one.
    QTest::newRow("two photos of one candidate")
        << QStringList{"201806000001.jpg", "201806000001.png"} << QStringList{"jpeg:120x160", "png:120x160"}
        << QStringList{"201806000001.png：与 201806000001.jpg 是同一名考生的照片"} << QStringList();
    // An empty folder is also refused, with exit code 1.
    QTest::newRow("empty folder") << QStringList() << QStringList() << QStringList{"中没有照片"}
                                  << QStringList();
}

void TestStaffCommands::importPhotos()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, kinds);
    QFETCH(QStringList, told);
    QFETCH(QStringList, stored);
    // mkdir fails if the folder already exists, which the fresh directory from init() rules out.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("photos")));
    for (qsizetype i = 0; i < names.size(); ++i)
        writeFile(QStringLiteral("photos/") + names[i], picture(kinds[i]));
    const QString before = snapshot();

    const Run r = run({QStringLiteral("import-photos"), QStringLiteral("photos")});
    const QString& text = stored.isEmpty() ? r.err : r.out;
    for (const QString& part : told)
        QVERIFY2(text.contains(part), qPrintable(r.out + r.err));
    if (stored.isEmpty()) {
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(snapshot(), before);
        return;
    }
    QCOMPARE(r.exitCode, 0);

    // Maps each exam number to its row's photo key after the import, or to an empty string when
    // the row shows no picture.
    const std::unique_ptr<CandidateStore> store = openStore();
    std::map<std::string, std::string> keyOf;
    store->scan([&](CandidateStore::Cells cells) {
        keyOf[std::string(*cells[KH])] = cells[Photo] ? std::string(*cells[Photo]) : std::string();
    });
    for (const QString& expected : stored) {
        const QStringList parts = expected.split(QLatin1Char('='));
        // An exam number that is not in the table gives an empty key, which then fails the prefix
        // check.
        const std::string key = keyOf[parts[0].toStdString()];
        // New keys start with the exam number and a dash, so they never equal the fixture's
        // "old-1" or "shared".
        QVERIFY2(key.starts_with(parts[0].toStdString() + "-"), key.c_str());
        const auto photo = store->photo(key);
        QVERIFY(photo);
        // Every stored photo is JPEG, whatever format was imported.
        QCOMPARE(photo->mimeType, std::string("image/jpeg"));
        const QImage image = QImage::fromData(QByteArray::fromStdString(photo->bytes), "JPG");
        QCOMPARE(QStringLiteral("%1x%2").arg(image.width()).arg(image.height()), parts[1]);
        // The "clear" case has a single file, so its first kind is enough to detect it. A grey
        // level above 245 at (100,100) means the fill became white, not black.
        if (kinds[0].startsWith(QLatin1String("clear")))
            QVERIFY(qGray(image.pixel(100, 100)) > 245);
    }
    // A picture no row shows any more is gone; one that another row still shows stays.
    for (const std::string old : {"old-1", "shared"}) {
        bool shown = false;
        for (const auto& [kh, key] : keyOf)
            shown = shown || key == old;
        QCOMPARE(bool(store->photo(old)), shown);
    }
    // This is an absolute count, so the fixture is expected to start with no audit entries, and
    // each imported photo adds one.
    QCOMPARE(audit().size(), std::size_t(stored.size()));
}

void TestStaffCommands::exportForSpreadsheets()
{
    const Run r = run({QStringLiteral("export"), QStringLiteral("out.csv")});
    QCOMPARE(r.exitCode, 0);
    // Three candidates; only row 1 has a zkcj score and a pass verdict.
    QVERIFY2(
        r.out.contains(QStringLiteral("已将 3 名考生导出到 out.csv（1 名有中考成绩，1 名专业测试合格）")),
        qPrintable(r.out + r.err));
    verifyNoIdentityNumber(r.out + r.err);

    QFile file(path(QStringLiteral("out.csv")));
    // The export holds identity numbers, so group and others must have neither read nor write
    // permission.
    QCOMPARE(file.permissions() &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // A byte-order mark, or Excel reads the Chinese in the local code page; CRLF line ends.
    QVERIFY(data.startsWith("\xEF\xBB\xBF\"中考准考证号\",\"身份证号\",\"姓名\""));
    QCOMPARE(data.count("\r\n"), data.count('\n') - 1); // the one bare LF is inside a quoted name

    // The file is read back with the server's own CSV reader.
    const std::vector<CsvReader::Record> records = CsvReader::parse(data, QStringLiteral("out.csv"));
    // A header plus three rows; the line break inside row 2's name does not create an extra
    // record.
    QCOMPARE(records.size(), std::size_t(4));
    const QStringList header = {
        "中考准考证号",     "身份证号", "姓名", "毕业学校", "联系电话",     "家庭住址", "测试专业",
        "专业测试准考证号", "性别",     "考场", "中考成绩", "专业测试结果", "照片"};
    QCOMPARE(records[0].cells, header);
    // Codes as ="..." so that no digit is lost and no leading zero dropped; free text that
    // would start a formula gets a leading apostrophe; the rest exactly as stored.
    QCOMPARE(records[1].cells, (QStringList{"=\"201806000001\"", "=\"11010519491231002X\"", "韩梅梅",
                                            "'=HYPERLINK(\"http://example.invalid\",\"看成绩\")",
                                            "=\"013800000000\"", "'@SUM(1+1)", "器乐        ", "=\"CS0001\"",
                                            "女", "=\"第1考场\"", "612.5", "合格", "有"}));
    // Row 2's blank fields come out as empty cells, not as ="". "-1" is exported in the code form,
    // and the "+" school gets an apostrophe.
    QCOMPARE(records[2].cells, (QStringList{"=\"201806000002\"", "=\"360426199101010071\"", "李,雷\"小\"\n二",
                                            "'+城南中学", "=\"-1\"", "", "", "", "男", "", "", "", "有"}));
    QCOMPARE(records[3].line, 5);
    QCOMPARE(records[3].cells[0], QStringLiteral("=\"201806000003\""));
    // Row 3 got no picture bytes in init() but shares "shared" with row 2, so it also exports as
    // having a photo.
    QCOMPARE(records[3].cells[12], QStringLiteral("有"));

    // The export goes back in unchanged: the staff fill in results and import the same file.
    const QString before = snapshot();
    // All 13 exported columns go back in; the three rows must read back equal to what is stored.
    const Run back = run({QStringLiteral("import-results"), QStringLiteral("out.csv")});
    QCOMPARE(back.exitCode, 0);
    QVERIFY2(back.out.contains(QStringLiteral("导入 3 行测试结果：0 名考生的结果有变化，3 名不变")),
             qPrintable(back.out + back.err));
    verifyNoIdentityNumber(back.out + back.err);
    // section(…, 0, -2) drops the last line, the audit count, which the import raised by one per
    // row. The rows and photo hashes must match exactly.
    QCOMPARE(snapshot().section(QLatin1Char('\n'), 0, -2), before.section(QLatin1Char('\n'), 0, -2));
}

void TestStaffCommands::exportNeutralisesFormulaStarts_data()
{
    QTest::addColumn<QString>("school");
    QTest::addColumn<QString>("cell");
    QTest::newRow("=") << QStringLiteral("=1+1") << QStringLiteral("'=1+1");
    QTest::newRow("full-width ＝") << QStringLiteral("＝1+1") << QStringLiteral("'＝1+1");
    QTest::newRow("full-width ＋") << QStringLiteral("＋86 139") << QStringLiteral("'＋86 139");
    QTest::newRow("full-width －") << QStringLiteral("－1") << QStringLiteral("'－1");
    QTest::newRow("full-width ＠") << QStringLiteral("＠SUM(A1)") << QStringLiteral("'＠SUM(A1)");
    // A tab before "=" also gets the apostrophe.
    QTest::newRow("a tab first") << QStringLiteral("\t=1") << QStringLiteral("'\t=1");
    // Only the first character matters: a full-width minus inside the text is left alone.
    QTest::newRow("full-width minus inside") << QStringLiteral("城南－中学") << QStringLiteral("城南－中学");
    // A full-width digit does not start a formula, so the value is exported as it is.
    QTest::newRow("a full-width digit first") << QStringLiteral("１中") << QStringLiteral("１中");
}

// A value that a spreadsheet would start a formula with, typed in ASCII or, as a Chinese input
// method types it, in full width, is exported with a leading apostrophe; others as they are.
void TestStaffCommands::exportNeutralisesFormulaStarts()
{
    QFETCH(QString, school);
    QFETCH(QString, cell);
    // Changes the school of the row with id 3, the third fixture row, through a writer of the
    // test's own before exporting.
    openStore()->write([&](CandidateWriter& w) {
        CandidateRow row = *w.find(3);
        row.values[School] = school.toStdString();
        QCOMPARE(w.setRegistration(3, row), CandidateWriter::InsertStatus::Inserted);
    });
    const Run r = run({QStringLiteral("export"), QStringLiteral("out.csv")});
    QCOMPARE(r.exitCode, 0);
    QFile file(path(QStringLiteral("out.csv")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const std::vector<CsvReader::Record> records =
        CsvReader::parse(file.readAll(), QStringLiteral("out.csv"));
    QCOMPARE(records.size(), std::size_t(4));
    // First confirms that records[3] is row 3, then checks its school cell at index 3.
    QCOMPARE(records[3].cells[0], QStringLiteral("=\"201806000003\""));
    QCOMPARE(records[3].cells[3], cell);
}

void TestStaffCommands::auditOfImports()
{
    // The file carries an identity number column. The import must ignore it and keep the number
    // out of the output and the audit.
    writeFile(QStringLiteral("r.csv"),
              "KH,kc,ceshihege,身份证号\n201806000002,第2考场,合格,360426199101010071\n");
    const Run results = run({QStringLiteral("import-results"), QStringLiteral("r.csv")});
    QCOMPARE(results.exitCode, 0);
    verifyNoIdentityNumber(results.out + results.err);
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("photos")));
    writeFile(QStringLiteral("photos/201806000001.png"), picture(QStringLiteral("png:300x400")));
    QCOMPARE(run({QStringLiteral("import-photos"), QStringLiteral("photos")}).exitCode, 0);

    // Exactly two entries: one for the single CSV row and one for the single photo, in the order
    // the imports ran.
    const std::vector<AuditEntry> entries = audit();
    QCOMPARE(entries.size(), std::size_t(2));
    QCOMPARE(entries[0].source, std::string("local"));
    QCOMPARE(entries[0].action, std::string("import-results"));
    QCOMPARE(entries[0].kh, std::optional<std::string>("201806000002"));
    // The changes name the file and the CSV line and mark each written field with
    // AuditEntry::ValueSet instead of its value. The ignored identity column does not appear at
    // all.
    QCOMPARE(json::parse(entries[0].changes), json({{"file", "r.csv"},
                                                    {"line", 2},
                                                    {"kc", AuditEntry::ValueSet},
                                                    {"ceshihege", AuditEntry::ValueSet}}));
    QCOMPARE(entries[0].result, std::string("applied"));
    QCOMPARE(entries[1].action, std::string("import-photos"));
    QCOMPARE(entries[1].kh, std::optional<std::string>("201806000001"));
    QCOMPARE(json::parse(entries[1].changes)["file"], json("201806000001.png"));
    for (const AuditEntry& e : entries) {
        QVERIFY(e.when.isValid());
        // The timestamp must be within ten minutes of now, in either direction.
        QVERIFY(qAbs(e.when.secsTo(QDateTime::currentDateTime())) < 600);
        verifyNoIdentityNumber(QString::fromStdString(e.changes + e.reason));
    }
}

void TestStaffCommands::importWhileServing()
{
    // A server process with its own directory and config; with PostgreSQL it gets the same
    // connection settings as the fixture.
    TestServer server(m_postgres ? m_postgres->serverSettings() : QMap<QString, QString>());
    QVERIFY(server.start());
    httplib::Client c(server.host().toStdString(), server.port());
    c.set_basic_auth(server.user().toStdString(), server.password().toStdString());
    const std::string prefix = "/datasnap/TServerMethods1/DataSetProvider1/";
    // One insert for a new exam number that carries an identity number, with maxErrors set to 0.
    const json log = {
        {"maxErrors", 0},
        {"changes", json::array({{{"kind", "insert"},
                                  {"values", {{"KH", "201806000009"}, {"sfz", "11010519491231002X"}}}}})}};
    const auto applied = c.Post((prefix + "apply").c_str(), log.dump(), "application/json");
    QVERIFY(applied && applied->status == 200);
    // A first fetch made before the import runs.
    const auto first = c.Get((prefix + "rows").c_str());
    QVERIFY(first && first->status == 200);

    // The staff import runs in a process of its own; the server's next fetch shows it.
    QDir dir(server.dir());
    QFile csv(dir.filePath(QStringLiteral("r.csv")));
    QVERIFY(csv.open(QIODevice::WriteOnly));
    csv.write("KH,ceshihege\n201806000009,合格\n");
    csv.close();
    QProcess p;
    dieWithTest(p);
    // The import uses the running server's config, so a separate process writes the same database
    // the server reads.
    p.start(TestServer::serverExecutable(), {QStringLiteral("import-results"), csv.fileName(),
                                             QStringLiteral("--config"), server.configPath()});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    const auto second = c.Get((prefix + "rows").c_str());
    QVERIFY(second && second->status == 200);
    // Row 0's verdict must show the imported value without the server being restarted.
    const wire::RowSet rs = wire::RowSet::decode(second->body);
    QCOMPARE(rs.value(0, Ceshihege), std::string_view("合格"));
    // The server is stopped before its database is opened directly.
    server.stop();

    // The apply is audited with the peer's address, the identity number only as "set".
    const std::unique_ptr<CandidateStore> store = openStore(server.databasePath());
    std::vector<AuditEntry> entries;
    // Entries whose action starts with "account-" are skipped, leaving only the apply and the
    // import.
    store->scanAudit([&entries](const AuditEntry& e) {
        if (!e.action.starts_with("account-"))
            entries.push_back(e);
    });
    QCOMPARE(entries.size(), std::size_t(2));
    QCOMPARE(entries[0].source, std::string("127.0.0.1"));
    QCOMPARE(entries[0].account, server.user().toStdString());
    QCOMPARE(entries[0].action, std::string("insert"));
    // The identity number of the insert is recorded only as ValueSet, never as the number itself.
    QCOMPARE(json::parse(entries[0].changes)["sfz"], json(AuditEntry::ValueSet));
    QCOMPARE(entries[1].source, std::string("local"));
    QVERIFY(entries[1].account.starts_with("os:"));
}

void TestStaffCommands::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("told");
    // Exit 2 marks wrong arguments and exit 1 a failure while running. In either case the snapshot
    // must not change.
    QTest::newRow("import without a file") << QStringList{"import-results"} << 2 << "需要一个CSV 或 XLSX 文件";
    QTest::newRow("photos without a folder") << QStringList{"import-photos"} << 2 << "需要一个文件夹";
    QTest::newRow("two files") << QStringList{"export", "a.csv", "b.csv"} << 2 << "多余的参数 b.csv";
    QTest::newRow("missing file") << QStringList{"import-results", "nothing.csv"} << 1 << "无法读取";
    QTest::newRow("missing folder") << QStringList{"import-photos", "nothing"} << 1
                                    << "文件夹 nothing 不存在";
    QTest::newRow("export into a missing folder")
        << QStringList{"export", "no/such/out.csv"} << 1 << "无法写入";
}

void TestStaffCommands::usage()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, told);
    // Covers rows, photos and audit, so even a failed run that writes only an audit entry would
    // show.
    const QString before = snapshot();
    const Run r = run(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(told), qPrintable(r.err));
    QCOMPARE(snapshot(), before);
}

void TestStaffCommands::accountCommands()
{
    const QByteArray ini = settingsFile();
    const QString before = snapshot();
    // Refused: nothing written.
    Run r = runWithInput({QStringLiteral("add-staff"), QStringLiteral("zhang")}, "short\n");
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("至少要 10 个字符")), qPrintable(r.err));
    // A name with a colon is refused with exit code 1.
    QCOMPARE(
        runWithInput({QStringLiteral("add-staff"), QStringLiteral("a:b")}, "long enough password\n").exitCode,
        1);
    // A missing name is a usage error, exit code 2.
    QCOMPARE(runWithInput({QStringLiteral("add-staff")}, "x\n").exitCode, 2);
    // The refused commands wrote nothing, not even audit entries.
    QCOMPARE(snapshot(), before);

    // baoming is the candidate computers' account. It is set with set-password, never with
    // add-staff.
    QCOMPARE(
        runWithInput({QStringLiteral("set-password"), QStringLiteral("--user"), QStringLiteral("baoming")},
                     "candidate password\n")
            .exitCode,
        0);
    r = runWithInput({QStringLiteral("add-staff"), QStringLiteral("张老师")}, "staff password one\n");
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("已添加教职员账号 张老师")), qPrintable(r.out));
    // The typed password is never echoed in either stream.
    QVERIFY(!(r.out + r.err).contains(QStringLiteral("staff password one")));
    QCOMPARE(
        runWithInput({QStringLiteral("add-staff"), QStringLiteral("li")}, "staff password two\n").exitCode,
        0);
    // Adding a name that already exists is refused.
    r = runWithInput({QStringLiteral("add-staff"), QStringLiteral("li")}, "staff password three\n");
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains(QStringLiteral("已存在")));
    // The candidate computers' account is not a staff account, and a staff name not theirs.
    r = runWithInput({QStringLiteral("remove-staff"), QStringLiteral("baoming")}, {});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains(QStringLiteral("set-password")));
    // set-password refuses a staff name.
    QCOMPARE(
        runWithInput({QStringLiteral("set-password"), QStringLiteral("--user"), QStringLiteral("li")}, "x\n")
            .exitCode,
        1);
    QCOMPARE(runWithInput({QStringLiteral("remove-staff"), QStringLiteral("nobody")}, {}).exitCode, 1);
    QCOMPARE(runWithInput({QStringLiteral("remove-staff"), QStringLiteral("li")}, {}).exitCode, 0);

    // An administrator's account, and the administration given and taken on the command line.
    r = runWithInput({QStringLiteral("add-staff"), QStringLiteral("王主任"), QStringLiteral("--admin")},
                     "admin password one\n");
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("已添加管理员账号 王主任")), qPrintable(r.out));
    // --admin is refused by list-staff with exit code 2.
    QCOMPARE(run({QStringLiteral("list-staff"), QStringLiteral("--admin")}).exitCode, 2);
    // baoming and unknown names cannot be made administrators (exit 1), and a missing name gives
    // exit 2.
    QCOMPARE(run({QStringLiteral("grant-admin"), QStringLiteral("baoming")}).exitCode, 1);
    QCOMPARE(run({QStringLiteral("grant-admin"), QStringLiteral("nobody")}).exitCode, 1);
    QCOMPARE(run({QStringLiteral("grant-admin")}).exitCode, 2);
    r = run({QStringLiteral("grant-admin"), QStringLiteral("张老师")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("张老师 现在是管理员")), qPrintable(r.out));
    r = run({QStringLiteral("list-staff")});
    // An administrator is marked as such in the list.
    QVERIFY2(r.out.contains(QStringLiteral("，管理员")), qPrintable(r.out));
    QCOMPARE(run({QStringLiteral("revoke-admin"), QStringLiteral("张老师")}).exitCode, 0);
    QCOMPARE(runWithInput({QStringLiteral("remove-staff"), QStringLiteral("王主任")}, {}).exitCode, 0);

    r = run({QStringLiteral("list-staff")});
    QCOMPARE(r.exitCode, 0);
    // After the removals, the list shows baoming and one staff account, 张老师, and no hash text.
    QVERIFY2(r.out.contains(QStringLiteral("考生电脑账号：baoming")), qPrintable(r.out));
    QVERIFY(r.out.contains(QStringLiteral("教职员账号：1 个")));
    QVERIFY(r.out.contains(QStringLiteral("  张老师（添加于 ")));
    QVERIFY(!r.out.contains(QStringLiteral("argon2")));

    // Only hashes in the database, and the administrator's file untouched by every command.
    QCOMPARE(settingsFile(), ini);
    const std::vector<AuditEntry> entries = audit();
    QStringList actions;
    for (const AuditEntry& e : entries) {
        actions << QString::fromStdString(e.action);
        QVERIFY(QString::fromStdString(e.account).startsWith(QLatin1String("os:")));
        QVERIFY(e.changes.find("password") == std::string::npos);
    }
    // Only the eight commands that succeeded are audited, in the order they ran; each refused
    // command left no entry.
    QCOMPARE(actions, (QStringList{"account-set-password", "account-add-staff", "account-add-staff",
                                   "account-remove-staff", "account-add-staff", "account-grant-admin",
                                   "account-revoke-admin", "account-remove-staff"}));
    // r still holds the last list-staff. With the revocation and 王主任 removed, no account is listed
    // as administrator.
    QVERIFY(!r.out.contains(QStringLiteral("管理员")));
}

void TestStaffCommands::settingsAccountMovesToDatabase()
{
    // A server set up before the accounts moved: its account is in the settings file.
    {
        // The QSettings object writes when this block ends, before settingsFile() reads the file.
        // Port 0 and TLS off let the plain httplib client reach the port the server announces.
        QSettings ini(path(QStringLiteral("s.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("server/port"), 0);
        ini.setValue(QStringLiteral("tls/enabled"), false);
        ini.setValue(QStringLiteral("account/user"), QStringLiteral("legacy"));
        ini.setValue(QStringLiteral("account/passwordHash"),
                     QString::fromStdString(Account::hashPassword("legacy password")));
    }
    const QByteArray ini = settingsFile();
    // Starts "serve", reads stdout until the started message or 30 seconds have passed, and takes
    // the port from the "端口 N" text. It then makes one authenticated fetch as legacy, stops the
    // server and returns the HTTP status, or 0 without a response.
    const auto serveOnce = [this](QString* output) {
        QProcess p;
        dieWithTest(p);
        p.start(TestServer::serverExecutable(),
                {QStringLiteral("serve"), QStringLiteral("--config"), path(QStringLiteral("s.ini"))});
        QByteArray out;
        QDeadlineTimer deadline(30000);
        // remainingTime() shrinks each round, so the total wait stays within 30 seconds however
        // the output arrives.
        while (!out.contains("已启动") && p.waitForReadyRead(int(deadline.remainingTime())))
            out += p.readAllStandardOutput();
        const quint16 port = quint16(QRegularExpression(QStringLiteral("端口 (\\d+)"))
                                         .match(QString::fromUtf8(out))
                                         .captured(1)
                                         .toUInt());
        httplib::Client c("127.0.0.1", port);
        c.set_basic_auth("legacy", "legacy password");
        const auto res = c.Get("/datasnap/TServerMethods1/DataSetProvider1/rows");
        p.terminate();
        p.waitForFinished(10000);
        *output = QString::fromUtf8(out);
        return res ? res->status : 0;
    };
    QString out;
    // On the first start the account is moved into the database and reported, and the file is left
    // unchanged.
    QCOMPARE(serveOnce(&out), 200);
    QVERIFY2(out.contains(QStringLiteral("已将配置文件中的账号 legacy 移入数据库")), qPrintable(out));
    QCOMPARE(settingsFile(), ini);
    QVERIFY(run({QStringLiteral("list-staff")}).out.contains(QStringLiteral("考生电脑账号：legacy")));
    // Once moved, the keys are only noted as no longer used; a new password replaces that one.
    QCOMPARE(serveOnce(&out), 200);
    QVERIFY2(out.contains(QStringLiteral("不再使用，可以删除")), qPrintable(out));
    // A new password set for the moved account.
    QCOMPARE(
        runWithInput({QStringLiteral("set-password"), QStringLiteral("--user"), QStringLiteral("legacy")},
                     "a new password\n")
            .exitCode,
        0);
    // After that, the old password from the file is refused with 401, and the file's keys are
    // reported as ignored.
    QCOMPARE(serveOnce(&out), 401);
    QVERIFY2(out.contains(QStringLiteral("已忽略")), qPrintable(out));
    QCOMPARE(settingsFile(), ini);
}

void TestStaffCommands::calendarCommand()
{
    // With nothing stored, the command prints the deadline it would use and says that none is
    // saved.
    Run r = run({QStringLiteral("calendar")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("报名截止 2018-06-18T00:00:00")) &&
                 r.out.contains(QStringLiteral("数据库中没有保存日程")),
             qPrintable(r.out));
    {
        QSettings ini(path(QStringLiteral("s.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("calendar/registrationDeadline"), QStringLiteral("2018-06-20T12:00:00"));
    }
    // --store copies the deadline from s.ini into the database settings under
    // calendar.registrationDeadline.
    r = run({QStringLiteral("calendar"), QStringLiteral("--store")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("报名截止 2018-06-20T12:00:00")) &&
                 r.out.contains(QStringLiteral("保存在数据库中")),
             qPrintable(r.out));
    QCOMPARE(openStore()->settings().at("calendar.registrationDeadline"), std::string("2018-06-20T12:00:00"));
    // --store and --clear together are a usage error.
    QCOMPARE(run({QStringLiteral("calendar"), QStringLiteral("--store"), QStringLiteral("--clear")}).exitCode,
             2);
    // --clear leaves the database settings empty and is audited as staff-calendar, the latest
    // entry.
    r = run({QStringLiteral("calendar"), QStringLiteral("--clear")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(openStore()->settings().empty());
    QCOMPARE(audit().back().action, std::string("staff-calendar"));
}

void TestStaffCommands::olderSqliteDatabaseUpgraded()
{
    if (m_postgres)
        QSKIP("the SQLite file's own upgrade");
    // A database as the server before the accounts wrote it: version 2, ids without AUTOINCREMENT.
    const QString file = path(QStringLiteral("old.sqlite"));
    // Built with the sqlite3 API directly, so the file has the older layout before any store opens
    // it.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
    // Ids 1 and 5 with a gap, an audit table without an account column, and user_version 2.
    const char* const schema =
        "CREATE TABLE candidates (id INTEGER PRIMARY KEY, KH TEXT NOT NULL UNIQUE, sfz TEXT, studentname "
        "TEXT,"
        " school TEXT, tel TEXT, addr TEXT, zhuanye TEXT, ceshih TEXT, sex TEXT, kc TEXT, zkcj TEXT, "
        "ceshihege TEXT,"
        " photo TEXT);"
        "CREATE TABLE photos (photo_key TEXT PRIMARY KEY, mime TEXT NOT NULL, data BLOB NOT NULL);"
        "CREATE TABLE audit (id INTEGER PRIMARY KEY, at TEXT NOT NULL, source TEXT NOT NULL, action TEXT NOT "
        "NULL,"
        " kh TEXT, changes TEXT NOT NULL, result TEXT NOT NULL, reason TEXT NOT NULL);"
        "INSERT INTO candidates (id, KH, studentname, ceshihege) VALUES (1, '201806000001', '韩梅梅', "
        "'合格'),"
        " (5, '201806000005', '李雷', NULL);"
        "INSERT INTO audit (at, source, action, kh, changes, result, reason) VALUES"
        " ('2018-06-10T09:00:00.000+08:00', '10.0.0.5', 'insert', '201806000005', '{}', 'applied', '');"
        "PRAGMA user_version = 2;";
    QCOMPARE(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    // Opening the store is what upgrades the file.
    SqliteCandidateStore store(file);
    QStringList rows;
    store.scan([&rows](CandidateStore::Cells cells) {
        rows << QString::fromUtf8(cells[Id]->data(), qsizetype(cells[Id]->size())) + QLatin1Char(' ') +
                    QString::fromUtf8(cells[StudentName]->data(), qsizetype(cells[StudentName]->size()));
    });
    // The upgrade keeps the ids, including the gap.
    QCOMPARE(rows, (QStringList{"1 韩梅梅", "5 李雷"}));
    std::vector<AuditEntry> entries;
    store.scanAudit([&entries](const AuditEntry& e) { entries.push_back(e); });
    QCOMPARE(entries.size(), std::size_t(1));
    // The old entry, written before accounts existed, reads back with an empty account.
    QCOMPARE(entries[0].account, std::string());
    QCOMPARE(entries[0].source, std::string("10.0.0.5"));
    // The last row deleted: its id is not given again.
    store.write([](CandidateWriter& w) { QVERIFY(w.remove(5)); });
    CandidateRow added = candidate({{KH, "201806000006"}});
    store.write(
        [&added](CandidateWriter& w) { QCOMPARE(w.insert(added), CandidateWriter::InsertStatus::Inserted); });
    QCOMPARE(added.id, std::int64_t(6));
    // After the upgrade an account lookup works, and an unknown name gives no account.
    QVERIFY(!store.account("nobody"));
}

// A database of the server before administrators and disabled accounts (SQLite version 6,
// PostgreSQL 5): its accounts stay as they were, none an administrator, and can be made one.
void TestStaffCommands::accountsWithoutAdministrationUpgraded()
{
    // The account is created with the current schema first, so the columns dropped below exist and
    // hold values.
    QCOMPARE(runWithInput({QStringLiteral("add-staff"), QStringLiteral("张老师")}, "staff password one\n")
                 .exitCode,
             0);
    // Both backends take the same ALTER statements. Each then marks its schema as older:
    // PostgreSQL in talentreg_state, SQLite through user_version.
    const char* const older = "ALTER TABLE accounts DROP COLUMN admin;"
                              "ALTER TABLE accounts DROP COLUMN disabled;";
    if (m_postgres) {
        QVERIFY(m_postgres->exec(QString::fromLatin1(older) +
                                 QStringLiteral("UPDATE talentreg_state SET schema_version = 5;")));
    } else {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path(QStringLiteral("t.sqlite"))).constData(), &db),
                 SQLITE_OK);
        const int rc = sqlite3_exec(db, (std::string(older) + "PRAGMA user_version = 6;").c_str(), nullptr,
                                    nullptr, nullptr);
        // Closed before the check, because a failing QCOMPARE returns at once and would leave the
        // file open.
        sqlite3_close(db);
        QCOMPARE(rc, SQLITE_OK);
    }

    // Opening a store upgrades the schema. The account keeps its argon2id hash and comes back as
    // neither administrator nor disabled.
    std::optional<StoredAccount> stored = openStore()->account("张老师");
    QVERIFY(stored);
    QVERIFY(Account::isArgon2idHash(stored->passwordHash));
    QVERIFY(!stored->admin);
    QVERIFY(!stored->disabled);
    // grant-admin must work on the upgraded account.
    const Run r = run({QStringLiteral("grant-admin"), QStringLiteral("张老师")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    stored = openStore()->account("张老师");
    QVERIFY(stored && stored->admin && !stored->disabled);
}

// Runs the test object under a QCoreApplication.
QTEST_GUILESS_MAIN(TestStaffCommands)
#include "TestStaffCommands.moc"
