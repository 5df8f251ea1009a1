/*
 * Applies or previews a staff file of talent-test results, one row per exam number, checking each
 * record as the table reader hands it over. ResultsImport::run opens a read transaction for a
 * preview or a write transaction for an apply, and drives an Import. The first record becomes the
 * header that maps spellings to columns; later records are checked by row and queued, and flush
 * looks the queue up in batches before apply compares each row with its stored values. Rows are
 * written with their audit lines only while no problem has been recorded, and a later problem
 * throws RollBack so the transaction keeps nothing.
 */
#include "server/staff/ResultsImport.h"

#include "base/core/Clock.h"
#include "base/rules/ExamNumber.h"
#include "base/rules/Score.h"
#include "base/rules/Verdict.h"
#include "server/staff/FreedMemory.h"
#include "server/staff/InputErrors.h"
#include "server/staff/ResultValues.h"
#include "server/staff/StaffActor.h"
#include "server/staff/StaffFiles.h"
#include "server/staff/StaffLog.h"
#include "server/staff/TableFile.h"
#include "server/store/AuditChanges.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateReader.h"
#include "server/store/CandidateRow.h"
#include "server/store/CandidateStore.h"
#include "server/store/CandidateWriter.h"

#include <QHash>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>

namespace {
using namespace CandidateSchema;

// The columns of a results file, in the order of setResults, then the score.
constexpr std::array<Field, 5> Columns = {KH, Ceshih, Kc, Ceshihege, Zkcj};
// The score is optional: a file without it is a results file as ever, and not told it lacks one.
constexpr std::size_t ScoreColumn = 4;

// Rows looked up at once: one round trip to a database server for each batch.
constexpr std::size_t Batch = 500;

// Header spellings: the field names and what a school's spreadsheet calls them.
std::optional<Field> columnOf(const QString& header)
{
    // Keys are trimmed and lower-case, as the lookup makes its argument, so KH, " kh " and Kh all
    // name the exam-number column; Chinese headers must match exactly after trimming.
    static const QHash<QString, Field> names = {
        {QStringLiteral("kh"), KH},
        {QStringLiteral("中考准考证号"), KH},
        {QStringLiteral("中考准考证"), KH},
        {QStringLiteral("中考考号"), KH},
        {QStringLiteral("考号"), KH},
        {QStringLiteral("ceshih"), Ceshih},
        {QStringLiteral("专业测试准考证号"), Ceshih},
        {QStringLiteral("专业测试准考证"), Ceshih},
        {QStringLiteral("测试准考证号"), Ceshih},
        {QStringLiteral("准考证号"), Ceshih},
        {QStringLiteral("kc"), Kc},
        {QStringLiteral("考场"), Kc},
        {QStringLiteral("测试考场"), Kc},
        {QStringLiteral("ceshihege"), Ceshihege},
        {QStringLiteral("专业测试结果"), Ceshihege},
        {QStringLiteral("测试结果"), Ceshihege},
        {QStringLiteral("是否合格"), Ceshihege},
        {QStringLiteral("zkcj"), Zkcj},
        {QStringLiteral("中考成绩"), Zkcj},
        {QStringLiteral("中考分数"), Zkcj},
    };
    const auto it = names.constFind(header.trimmed().toLower());
    if (it == names.constEnd())
        return std::nullopt;
    return *it;
}

QString label(int field)
{
    // The label is taken as UTF-8 with its explicit length, so it need not end in a null byte.
    return QString::fromUtf8(column(field).label.data(), qsizetype(column(field).label.size()));
}

bool isScientific(const QString& value)
{
    // Matches the form a spreadsheet writes for a long number, such as 1.23457E+11 for a 12-digit
    // value, whose dropped digits cannot be recovered from the cell.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+(\\.[0-9]*)?[eE][+-]?[0-9]+$"));
    return pattern.match(value).hasMatch();
}

bool isAsciiDigits(const QString& value)
{
    for (QChar c : value) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    // Empty counts as not all digits.
    return !value.isEmpty();
}

// One data line after checking. kh is set only for a valid exam number, so values[0] stays unset
// and the exam number lives in kh; the other slots hold checked text for each column the file has.
struct Row
{
    int line = 0;
    std::string kh;
    std::array<std::optional<std::string>, 5> values; // by Columns; unset: column absent
    bool ok = true; // false: only looked up, so that an unknown exam number shows too
};

// Leaves an apply's transaction whose file had problems without committing.
struct RollBack
{
};

// One run over the file: each record is checked as it is read, its row looked up in batches and,
// with a writer and while the file has no problem, written with its audit line. A preview runs
// exactly this without a writer.
class Import
{
public:
    // m_name is held by reference, so the caller's name must outlive the Import. m_now is taken
    // once, so every audit line of one file carries the same time.
    Import(const QString& name, const StaffActor& actor, ResultsImport::Summary& summary, InputErrors& errors,
           qint64 maxScoreTenths)
        : m_name(name), m_file(name.toStdString()), m_actor(actor), m_summary(summary), m_errors(errors),
          m_maxScoreTenths(maxScoreTenths), m_now(Clock::currentDateTime())
    {
        // At its offset from UTC: a local time would look the zone up again for every audit line.
        m_now = m_now.toOffsetFromUtc(m_now.offsetFromUtc());
    }

    // Counters, header columns and the duplicate map are never reset, so one Import serves one
    // file.
    void run(const QByteArray& data, CandidateReader& reader, CandidateWriter* writer);
    // The listed changes into the summary, by line.
    void list();

private:
    void record(const TableRecord& record);
    bool header(const TableRecord& record);
    void row(const TableRecord& record);
    void flush();
    void apply(const Row& row, const CandidateRow& stored);
    void note(ResultsImport::Change&& change);

    const QString& m_name;
    // The name as std::string once, for each audit line's JSON.
    const std::string m_file;
    const StaffActor& m_actor;
    ResultsImport::Summary& m_summary;
    InputErrors& m_errors;
    const qint64 m_maxScoreTenths;
    QDateTime m_now;
    CandidateReader* m_reader = nullptr;
    CandidateWriter* m_writer = nullptr;

    // Records read so far, header included: 0 after the read means no record at all, and 1 means a
    // header alone.
    int m_records = 0;
    int m_headerLine = 0;
    bool m_headerOk = false;
    // For each entry of Columns, the header cell that holds it, or -1 when the file lacks that
    // column.
    std::array<int, 5> m_cellOf{-1, -1, -1, -1, -1};
    // Cells past this count in a data row are extra and must be blank.
    qsizetype m_headerCells = 0;
    // Grows with every distinct valid exam number for the whole file; it is the only state kept
    // beyond one batch.
    std::unordered_map<std::string, int> m_lineOf; // exam number → the line that named it first
    std::vector<Row> m_batch;
    std::vector<ResultsImport::Change> m_changed;   // the first Listed rows that change
    std::vector<ResultsImport::Change> m_unchanged; // and that do not
};

void Import::run(const QByteArray& data, CandidateReader& reader, CandidateWriter* writer)
{
    m_reader = &reader;
    m_writer = writer;
    TableFile::Format format;
    try {
        // Records arrive in file order through the callback, so checks and batched lookups happen
        // while reading rather than after it.
        TableFile::read(
            data, m_name, [this](const TableRecord& r) { record(r); }, format);
    } catch (const InputRefused& e) {
        // The file cannot be read on (quoting, encoding, a broken workbook).
        for (const InputProblem& p : e.problems())
            m_errors.add(p.file, p.line, p.message);
    }
    m_summary.encoding = format.encoding;
    m_summary.sheet = format.sheet;
    // The last, partial batch is looked up only here; without this up to Batch - 1 trailing rows
    // would never be checked against the table or written.
    flush();
    // Nothing read and nothing wrong means an empty file or sheet. A header that passed with no
    // row after it is also an error, while a bad header alone already carries its own errors.
    if (m_records == 0 && m_errors.isEmpty())
        m_errors.add(m_name, format.sheet.isEmpty()
                                 ? QStringLiteral("文件是空的，没有表头")
                                 : QStringLiteral("工作表“%1”是空的，没有表头").arg(format.sheet));
    else if (m_records == 1 && m_headerOk)
        m_errors.add(m_name, m_headerLine, QStringLiteral("表头下面没有数据行"));
}

void Import::record(const TableRecord& record)
{
    // The first record is the header whatever line it is on; m_headerLine keeps that line for the
    // no-data message.
    if (++m_records == 1) {
        m_headerLine = record.line;
        m_headerOk = header(record);
        return;
    }
    // Without a header's columns no row can be read; its problems say why.
    if (m_headerOk)
        row(record);
}

bool Import::header(const TableRecord& header)
{
    m_headerCells = header.cells.size();
    // Success means this call added no error, judged by the count before and after.
    const int before = m_errors.count();
    for (qsizetype i = 0; i < header.cells.size(); ++i) {
        const QString h = header.cells[i].trimmed();
        const auto field = columnOf(h);
        if (!field) {
            // Unknown non-empty headers are listed as ignored rather than refused; blank header
            // cells are dropped without a word.
            if (!h.isEmpty())
                m_summary.ignoredColumns.append(h);
            continue;
        }
        // The field's position in Columns; columnOf yields only the five fields of Columns, so
        // this never reaches the end.
        const auto k = std::size_t(std::find(Columns.begin(), Columns.end(), *field) - Columns.begin());
        // A repeated column is an error; the later cell still takes the index, which matters only
        // for a header already refused.
        if (m_cellOf[k] >= 0)
            m_errors.add(m_name, header.line, QStringLiteral("表头中有两列都是%1").arg(label(*field)));
        m_cellOf[k] = int(i);
    }
    if (m_cellOf[0] < 0) {
        QString why = QStringLiteral("缺少%1列（表头写 KH、中考准考证号 或 考号）").arg(label(KH));
        // A single cell holding a semicolon or tab, as a file separated by ; reads here, gets a
        // hint about the separator.
        if (header.cells.size() == 1 &&
            (header.cells[0].contains(QLatin1Char(';')) || header.cells[0].contains(QLatin1Char('\t'))))
            why += QStringLiteral("；列之间应以英文逗号分隔");
        m_errors.add(m_name, header.line, why);
    }
    // At least one result column is needed, score included; a file with only KH would set nothing.
    if (m_cellOf[1] < 0 && m_cellOf[2] < 0 && m_cellOf[3] < 0 && m_cellOf[ScoreColumn] < 0)
        m_errors.add(m_name, header.line,
                     QStringLiteral("缺少测试结果的列：至少要有 ceshih（专业测试准考证号）、kc（考场）、"
                                    "ceshihege（专业测试结果）、zkcj（中考成绩）中的一列"));
    // k runs 1 to 3, so only ticket, room and verdict are reported missing: the score is optional
    // and a missing KH is already an error.
    for (std::size_t k = 1; k < ScoreColumn; ++k) {
        if (m_cellOf[k] < 0)
            m_summary.missingColumns.append(QString::fromLatin1(column(Columns[k]).name.data()));
    }
    return m_errors.count() == before;
}

void Import::row(const TableRecord& record)
{
    Row row;
    row.line = record.line;
    // Any non-blank cell past the header's width marks the row bad; only the first such cell is
    // reported.
    for (qsizetype i = m_headerCells; i < record.cells.size(); ++i) {
        if (!record.cells[i].trimmed().isEmpty()) {
            m_errors.add(m_name, record.line, QStringLiteral("这一行比表头多出内容（第 %1 列）").arg(i + 1));
            row.ok = false;
            break;
        }
    }
    for (std::size_t k = 0; k < Columns.size(); ++k) {
        if (m_cellOf[k] < 0)
            continue;
        // value() gives an empty string past the row's end, so a short row reads as empty cells,
        // and empty cells clear their columns.
        const QString value = StaffFiles::cellText(record.cells.value(m_cellOf[k]));
        const Field field = Columns[k];
        // Checked before the format test for both number columns, so its message replaces the one
        // that test would give; the slot is left unset and the row is bad.
        if ((field == KH || field == Ceshih) && isScientific(value)) {
            m_errors.add(m_name, record.line,
                         QStringLiteral("%1%2是科学计数法，已丢失数字：请在表格软件中把这一列设为“文本”"
                                        "格式，重新填入完整的号码后再导出")
                             .arg(label(field), ResultValues::shown(value)));
            row.ok = false;
            continue;
        }
        if (field == KH) {
            if (value.isEmpty()) {
                m_errors.add(m_name, record.line, QStringLiteral("缺少%1").arg(label(KH)));
                row.ok = false;
            } else if (!ExamNumber::isValid(value)) {
                QString why =
                    QStringLiteral("%1应为12位数字，而这里是%2").arg(label(KH), ResultValues::shown(value));
                // Only a short all-digit value gets the leading-zero hint, for instance an
                // 11-digit value where the exam number's width is 12.
                if (isAsciiDigits(value) && value.size() < ExamNumberWidth)
                    why += QStringLiteral("（表格软件可能去掉了开头的0：请把这一列设为“文本”格式）");
                m_errors.add(m_name, record.line, why);
                row.ok = false;
            } else {
                // kh is set only here, so an empty kh below means the row cannot be looked up.
                row.kh = value.toStdString();
            }
            continue;
        }
        if (field == Zkcj) {
            // As the candidate types it: full-width digits and spaces made plain, then the same range.
            const QString score = Score::normalized(value);
            // An empty score skips the range check and is kept as empty text, which apply reads as
            // clearing the score.
            if (!score.isEmpty()) {
                if (const auto problem = Score::problem(score, m_maxScoreTenths)) {
                    m_errors.add(m_name, record.line, *problem);
                    row.ok = false;
                }
            }
            row.values[k] = score.toStdString();
            continue;
        }
        if (const auto problem = ResultValues::problem(field, value)) {
            m_errors.add(m_name, record.line, *problem);
            row.ok = false;
        }
        // An empty cell clears the column; a cell is never half-known.
        row.values[k] = value.isEmpty() ? std::string() : value.toStdString();
    }
    // A row without a usable exam number is never queued: there is nothing to look up, and its
    // errors are already recorded.
    if (row.kh.empty())
        return;
    // try_emplace keeps the first line for each exam number; a repeat names that line and is not
    // queued, so one candidate is never looked up or written twice within a file.
    if (const auto [seen, first] = m_lineOf.try_emplace(row.kh, record.line); !first) {
        m_errors.add(m_name, record.line,
                     QStringLiteral("%1 %2 与第 %3 行重复")
                         .arg(label(KH), QString::fromStdString(row.kh))
                         .arg(seen->second));
        return;
    }
    // A row whose other cells are bad is still looked up, so that an unknown exam number shows too.
    m_batch.push_back(std::move(row));
    // A full batch is looked up at once, so at most Batch rows wait in memory.
    if (m_batch.size() == Batch)
        flush();
}

void Import::flush()
{
    if (m_batch.empty())
        return;
    std::vector<std::string> khs;
    khs.reserve(m_batch.size());
    for (const Row& row : m_batch)
        khs.push_back(row.kh);
    // stored[i] is read as the answer for m_batch[i], one optional per exam number asked.
    const std::vector<std::optional<CandidateRow>> stored = m_reader->findByKHs(khs);
    for (std::size_t i = 0; i < m_batch.size(); ++i) {
        const Row& row = m_batch[i];
        // An unknown exam number is reported even for a row already bad; a found row that is bad
        // is neither applied nor counted in the summary.
        if (!stored[i])
            m_errors.add(m_name, row.line,
                         QStringLiteral("%1 %2 不在考生表中").arg(label(KH), QString::fromStdString(row.kh)));
        else if (row.ok)
            apply(row, *stored[i]);
    }
    m_batch.clear();
}

void Import::apply(const Row& row, const CandidateRow& stored)
{
    ResultsImport::Change change;
    change.line = row.line;
    change.id = stored.id;
    change.kh = row.kh;
    // ordered_json keeps insertion order, so each audit line starts with file and line, then the
    // columns the file has.
    nlohmann::ordered_json audited = {{"file", m_file}, {"line", row.line}};
    // k starts at 1 to skip KH; the change arrays use k - 1, so slot 0 is ticket, 1 room, 2
    // verdict, 3 score.
    for (std::size_t k = 1; k < Columns.size(); ++k) {
        const Field field = Columns[k];
        change.before[k - 1] = stored.values[field];
        // A column absent from the file keeps its stored value and stays out of the audit.
        if (!row.values[k]) {
            change.after[k - 1] = stored.values[field];
            continue;
        }
        // An empty cell becomes null, so clearing a column that is already null compares equal and
        // counts as no change.
        change.after[k - 1] = row.values[k]->empty() ? std::nullopt : row.values[k];
        audited[std::string(column(field).name)] = AuditChanges::value(change.after[k - 1]);
    }
    // A score belongs to a pass, as on the card; one kept under another verdict stays.
    if (change.after[3] && change.after[3] != change.before[3] &&
        !(change.after[2] && Verdict::isPassed(*change.after[2]))) {
        m_errors.add(
            m_name, row.line,
            QStringLiteral("只有专业测试结果为“%1”的考生才能填写%2").arg(Verdict::passed(), label(Zkcj)));
        // A refused row is neither counted nor listed, and since it adds an error, no later row of
        // the file is written.
        return;
    }
    ++m_summary.rows;
    m_summary.changed += change.changed();
    // Counts each applied row whose resulting verdict is a pass, whether or not it changed.
    m_summary.passed += change.after[2] && Verdict::isPassed(*change.after[2]);
    // A file with a problem is written by nobody: what it wrote so far is rolled back.
    if (m_writer && m_errors.isEmpty()) {
        // setResults runs whenever any of the four values differs, even when only the score does,
        // while the audit line below is written for every applied row, unchanged ones too.
        if (change.changed())
            m_writer->setResults(stored.id, change.after[0], change.after[1], change.after[2]);
        if (change.after[3] != change.before[3])
            m_writer->setScore(stored.id, change.after[3]);
        AuditEntry entry;
        entry.when = m_now;
        entry.source = m_actor.peer;
        entry.account = m_actor.account;
        entry.action = "import-results";
        entry.kh = change.kh;
        // The replace handler turns invalid UTF-8 into replacement characters instead of throwing
        // in the middle of a write.
        entry.changes = audited.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        entry.result = "applied";
        m_writer->appendAudit(entry);
    }
    note(std::move(change));
}

void Import::note(ResultsImport::Change&& change)
{
    // Changed and unchanged rows are kept apart, each capped at Listed, so the summary can favour
    // changes without holding every row.
    std::vector<ResultsImport::Change>& kept = change.changed() ? m_changed : m_unchanged;
    if (kept.size() < std::size_t(ResultsImport::Listed))
        kept.push_back(std::move(change));
}

void Import::list()
{
    std::vector<ResultsImport::Change>& listed = m_summary.changes;
    // Every kept changed row comes first and unchanged ones fill up to Listed: 300 changed and
    // 2000 unchanged give 300 plus 700. Sorting by line then restores file order.
    listed = std::move(m_changed);
    m_summary.listedChanged = int(listed.size());
    for (ResultsImport::Change& c : m_unchanged) {
        if (listed.size() == std::size_t(ResultsImport::Listed))
            break;
        listed.push_back(std::move(c));
    }
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
}
} // namespace

QString ResultsImport::Summary::text(const QString& fileName) const
{
    // rows - changed is the number of applied rows that stay as they were.
    QString s =
        mode == ImportMode::Preview
            ? QStringLiteral("预览 %1：%2 行测试结果，%3 名考生的结果将有变化，%4 名不变；其中合格 %5 名")
                  .arg(fileName)
                  .arg(rows)
                  .arg(changed)
                  .arg(rows - changed)
                  .arg(passed)
            : QStringLiteral("已从 %1 导入 %2 行测试结果：%3 名考生的结果有变化，%4 名不变；其中合格 %5 名")
                  .arg(fileName)
                  .arg(rows)
                  .arg(changed)
                  .arg(rows - changed)
                  .arg(passed);
    if (!encoding.isEmpty())
        s += QStringLiteral("\n文件按 %1 编码读取").arg(encoding);
    if (!sheet.isEmpty())
        s += QStringLiteral("\n读取的是 XLSX 工作簿的第一个工作表“%1”").arg(sheet);
    if (!missingColumns.isEmpty())
        s += QStringLiteral("\n文件中没有的列保持原值：%1").arg(missingColumns.join(QStringLiteral("、")));
    if (!ignoredColumns.isEmpty())
        s += QStringLiteral("\n忽略的列：%1").arg(ignoredColumns.join(QStringLiteral("、")));
    // With fewer rows listed than applied, the text counts the unlisted ones: 1500 rows with 1200
    // changed list 1000 changed, leaving 500 unlisted, of which 200 change.
    if (int(changes.size()) < rows)
        s += QStringLiteral("\n列出其中 %1 行（%2 行有变化）；另有 %3 行未列出，其中 %4 行有变化")
                 .arg(changes.size())
                 .arg(listedChanged)
                 .arg(rows - int(changes.size()))
                 .arg(changed - listedChanged);
    // run throws for an apply with problems, so this line appears in a preview's text.
    if (problemCount > 0)
        s += QStringLiteral("\n发现 %1 处错误，导入时将不会写入任何内容").arg(problemCount);
    return s;
}

ResultsImport::Summary ResultsImport::run(CandidateStore& store, const QByteArray& data,
                                          const QString& fileName, ImportMode mode, const StaffActor& actor,
                                          qint64 maxScoreTenths)
{
    Summary summary;
    summary.mode = mode;
    // Every problem is counted, but only the first Listed are kept for the answer.
    InputErrors errors(Listed);
    {
        // The Import lives in this block, so its batch, duplicate map and kept rows are gone
        // before memory is given back.
        Import import(fileName, actor, summary, errors, maxScoreTenths);
        if (mode == ImportMode::Preview) {
            // A preview passes no writer, so apply only checks, compares and counts.
            store.read([&](CandidateReader& reader) { import.run(data, reader, nullptr); });
        } else {
            try {
                // Throwing RollBack out of the write callback leaves the transaction uncommitted,
                // undoing rows written before the first problem; it is caught here so the problems
                // are still reported.
                store.write([&](CandidateWriter& writer) {
                    import.run(data, writer, &writer);
                    if (!errors.isEmpty())
                        throw RollBack();
                });
            } catch (const RollBack&) {
            }
        }
        import.list();
    }
    // What the reading held (the exam numbers seen) goes back to the system rather than staying
    // with the process.
    FreedMemory::giveBack();
    // Sorting is needed because lookup errors from a batch are recorded after the row checks of
    // later lines.
    errors.sortByLine();
    summary.problems = errors.problems();
    summary.problemCount = errors.count();
    // An apply with problems logs its refusal and then throws InputRefused with every problem;
    // only a clean apply logs its counts and returns.
    if (mode == ImportMode::Apply) {
        if (!errors.isEmpty())
            StaffLog::write(actor, QStringLiteral("导入测试结果 %1 被拒绝：%2 处错误，没有写入")
                                       .arg(fileName)
                                       .arg(errors.count()));
        errors.throwIfAny();
        StaffLog::write(actor, QStringLiteral("导入测试结果 %1（%2）：%3 行，%4 名考生有变化，合格 %5 名")
                                   .arg(fileName, summary.sheet.isEmpty()
                                                      ? QStringLiteral("%1 编码").arg(summary.encoding)
                                                      : QStringLiteral("XLSX 工作表“%1”").arg(summary.sheet))
                                   .arg(summary.rows)
                                   .arg(summary.changed)
                                   .arg(summary.passed));
    }
    return summary;
}
