#include "server/staff/ResultsImport.h"

#include "base/core/Clock.h"
#include "base/rules/ExamNumber.h"
#include "base/rules/Verdict.h"
#include "server/staff/CsvReader.h"
#include "server/staff/InputErrors.h"
#include "server/staff/ResultValues.h"
#include "server/staff/StaffActor.h"
#include "server/staff/StaffFiles.h"
#include "server/staff/StaffLog.h"
#include "server/staff/TextEncoding.h"
#include "server/store/AuditChanges.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateRow.h"
#include "server/store/CandidateStore.h"
#include "server/store/CandidateWriter.h"

#include <QHash>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {
using namespace CandidateSchema;

// The columns of a results file, in the order of setResults.
constexpr std::array<Field, 4> Columns = {KH, Ceshih, Kc, Ceshihege};

// Header spellings: the field names and what a school's spreadsheet calls them.
std::optional<Field> columnOf(const QString& header)
{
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
    };
    const auto it = names.constFind(header.trimmed().toLower());
    if (it == names.constEnd())
        return std::nullopt;
    return *it;
}

QString label(int field)
{
    return QString::fromUtf8(column(field).label.data(), qsizetype(column(field).label.size()));
}

bool isScientific(const QString& value)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+(\\.[0-9]*)?[eE][+-]?[0-9]+$"));
    return pattern.match(value).hasMatch();
}

bool isAsciiDigits(const QString& value)
{
    for (QChar c : value) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return !value.isEmpty();
}

struct Row
{
    int line = 0;
    QString kh;
    std::array<std::optional<std::string>, 4> values; // by Columns; unset: column absent
};

// Leaves a preview's transaction, or one whose file had problems, without committing.
struct RollBack
{
};

class Reading
{
public:
    Reading(const QString& name, ResultsImport::Summary& summary) : m_name(name), m_summary(summary) {}

    // The rows to write; problems go to `errors`. False when the file cannot be read on.
    bool read(const QByteArray& data, InputErrors& errors, std::vector<Row>& rows);

private:
    bool header(const CsvReader::Record& record, InputErrors& errors);
    void row(const CsvReader::Record& record, InputErrors& errors, std::vector<Row>& rows);

    const QString& m_name;
    ResultsImport::Summary& m_summary;
    std::array<int, 4> m_cellOf{-1, -1, -1, -1};
    qsizetype m_headerCells = 0;
    QHash<QString, int> m_lineOf;
};

bool Reading::read(const QByteArray& data, InputErrors& errors, std::vector<Row>& rows)
{
    const TextEncoding::Decoded text = TextEncoding::decode(data, m_name);
    m_summary.encoding = text.name;
    const std::vector<CsvReader::Record> records = CsvReader::parse(text.utf8, m_name);
    if (records.empty()) {
        errors.add(m_name, QStringLiteral("文件是空的，没有表头"));
        return false;
    }
    if (!header(records.front(), errors))
        return false;
    for (std::size_t r = 1; r < records.size(); ++r)
        row(records[r], errors, rows);
    if (records.size() == 1)
        errors.add(m_name, records.front().line, QStringLiteral("表头下面没有数据行"));
    return true;
}

bool Reading::header(const CsvReader::Record& header, InputErrors& errors)
{
    m_headerCells = header.cells.size();
    const int before = errors.count();
    for (qsizetype i = 0; i < header.cells.size(); ++i) {
        const QString h = header.cells[i].trimmed();
        const auto field = columnOf(h);
        if (!field) {
            if (!h.isEmpty())
                m_summary.ignoredColumns.append(h);
            continue;
        }
        const auto k = std::size_t(std::find(Columns.begin(), Columns.end(), *field) - Columns.begin());
        if (m_cellOf[k] >= 0)
            errors.add(m_name, header.line, QStringLiteral("表头中有两列都是%1").arg(label(*field)));
        m_cellOf[k] = int(i);
    }
    if (m_cellOf[0] < 0) {
        QString why = QStringLiteral("缺少%1列（表头写 KH、中考准考证号 或 考号）").arg(label(KH));
        if (header.cells.size() == 1 &&
            (header.cells[0].contains(QLatin1Char(';')) || header.cells[0].contains(QLatin1Char('\t'))))
            why += QStringLiteral("；列之间应以英文逗号分隔");
        errors.add(m_name, header.line, why);
    }
    if (m_cellOf[1] < 0 && m_cellOf[2] < 0 && m_cellOf[3] < 0)
        errors.add(m_name, header.line,
                   QStringLiteral("缺少测试结果的列：至少要有 ceshih（专业测试准考证号）、kc（考场）、"
                                  "ceshihege（专业测试结果）中的一列"));
    for (std::size_t k = 1; k < Columns.size(); ++k) {
        if (m_cellOf[k] < 0)
            m_summary.missingColumns.append(QString::fromLatin1(column(Columns[k]).name.data()));
    }
    return errors.count() == before;
}

void Reading::row(const CsvReader::Record& record, InputErrors& errors, std::vector<Row>& rows)
{
    Row row;
    row.line = record.line;
    bool ok = true;
    for (qsizetype i = m_headerCells; i < record.cells.size(); ++i) {
        if (!record.cells[i].trimmed().isEmpty()) {
            errors.add(m_name, record.line, QStringLiteral("这一行比表头多出内容（第 %1 列）").arg(i + 1));
            ok = false;
            break;
        }
    }
    for (std::size_t k = 0; k < Columns.size(); ++k) {
        if (m_cellOf[k] < 0)
            continue;
        const QString value = StaffFiles::cellText(record.cells.value(m_cellOf[k]));
        const Field field = Columns[k];
        if ((field == KH || field == Ceshih) && isScientific(value)) {
            errors.add(m_name, record.line,
                       QStringLiteral("%1%2是科学计数法，已丢失数字：请在表格软件中把这一列设为“文本”"
                                      "格式，重新填入完整的号码后再导出")
                           .arg(label(field), ResultValues::shown(value)));
            ok = false;
            continue;
        }
        if (field == KH) {
            if (value.isEmpty()) {
                errors.add(m_name, record.line, QStringLiteral("缺少%1").arg(label(KH)));
                ok = false;
            } else if (!ExamNumber::isValid(value)) {
                QString why =
                    QStringLiteral("%1应为12位数字，而这里是%2").arg(label(KH), ResultValues::shown(value));
                if (isAsciiDigits(value) && value.size() < ExamNumberWidth)
                    why += QStringLiteral("（表格软件可能去掉了开头的0：请把这一列设为“文本”格式）");
                errors.add(m_name, record.line, why);
                ok = false;
            } else {
                row.kh = value;
            }
            continue;
        }
        if (const auto problem = ResultValues::problem(field, value)) {
            errors.add(m_name, record.line, *problem);
            ok = false;
        }
        // An empty cell clears the column; a cell is never half-known.
        row.values[k] = value.isEmpty() ? std::string() : value.toStdString();
    }
    if (!row.kh.isEmpty()) {
        if (const auto seen = m_lineOf.constFind(row.kh); seen != m_lineOf.constEnd()) {
            errors.add(m_name, record.line,
                       QStringLiteral("%1 %2 与第 %3 行重复").arg(label(KH), row.kh).arg(*seen));
            return;
        }
        m_lineOf.insert(row.kh, record.line);
    }
    // A row whose other cells are bad is still looked up, so that an unknown exam number shows too.
    if (!row.kh.isEmpty() || ok) {
        if (!ok)
            row.line = -row.line;
        rows.push_back(std::move(row));
    }
}
} // namespace

QString ResultsImport::Summary::text(const QString& fileName) const
{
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
    if (!missingColumns.isEmpty())
        s += QStringLiteral("\n文件中没有的列保持原值：%1").arg(missingColumns.join(QStringLiteral("、")));
    if (!ignoredColumns.isEmpty())
        s += QStringLiteral("\n忽略的列：%1").arg(ignoredColumns.join(QStringLiteral("、")));
    if (problemCount > 0)
        s += QStringLiteral("\n发现 %1 处错误，导入时将不会写入任何内容").arg(problemCount);
    return s;
}

ResultsImport::Summary ResultsImport::run(CandidateStore& store, const QByteArray& data,
                                          const QString& fileName, ImportMode mode, const StaffActor& actor)
{
    Summary summary;
    summary.mode = mode;
    InputErrors errors;
    std::vector<Row> rows;
    bool readable = false;
    try {
        readable = Reading(fileName, summary).read(data, errors, rows);
    } catch (const InputRefused& e) {
        // The file could not be parsed at all (quoting, encoding).
        for (const InputProblem& p : e.problems())
            errors.add(p.file, p.line, p.message);
    }

    if (readable && !rows.empty()) {
        const QDateTime now = Clock::currentDateTime();
        try {
            store.write([&](CandidateWriter& writer) {
                for (const Row& row : rows) {
                    const int line = std::abs(row.line);
                    const std::optional<CandidateRow> stored = writer.findByKH(row.kh.toStdString());
                    if (!stored) {
                        errors.add(fileName, line,
                                   QStringLiteral("%1 %2 不在考生表中").arg(label(KH), row.kh));
                        continue;
                    }
                    if (row.line < 0)
                        continue;
                    Change change;
                    change.line = line;
                    change.id = stored->id;
                    change.kh = row.kh.toStdString();
                    nlohmann::ordered_json audited = {{"file", fileName.toStdString()}, {"line", line}};
                    for (std::size_t k = 1; k < Columns.size(); ++k) {
                        const Field field = Columns[k];
                        change.before[k - 1] = stored->values[field];
                        if (!row.values[k]) {
                            change.after[k - 1] = stored->values[field];
                            continue;
                        }
                        change.after[k - 1] = row.values[k]->empty() ? std::nullopt : row.values[k];
                        audited[std::string(column(field).name)] = AuditChanges::value(change.after[k - 1]);
                    }
                    if (change.changed()) {
                        writer.setResults(stored->id, change.after[0], change.after[1], change.after[2]);
                        ++summary.changed;
                    }
                    ++summary.rows;
                    summary.passed += change.after[2] && Verdict::isPassed(*change.after[2]);
                    summary.changes.push_back(change);

                    AuditEntry entry;
                    entry.when = now;
                    entry.source = actor.peer;
                    entry.account = actor.account;
                    entry.action = "import-results";
                    entry.kh = change.kh;
                    entry.changes =
                        audited.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
                    entry.result = "applied";
                    writer.appendAudit(entry);
                }
                if (!errors.isEmpty() || mode == ImportMode::Preview)
                    throw RollBack();
            });
        } catch (const RollBack&) {
        }
    }
    errors.sortByLine();
    summary.problems = errors.problems();
    summary.problemCount = errors.count();
    if (mode == ImportMode::Apply) {
        if (!errors.isEmpty())
            StaffLog::write(actor, QStringLiteral("导入测试结果 %1 被拒绝：%2 处错误，没有写入")
                                       .arg(fileName)
                                       .arg(errors.count()));
        errors.throwIfAny();
        StaffLog::write(actor,
                        QStringLiteral("导入测试结果 %1（%2 编码）：%3 行，%4 名考生有变化，合格 %5 名")
                            .arg(fileName, summary.encoding)
                            .arg(summary.rows)
                            .arg(summary.changed)
                            .arg(summary.passed));
    }
    return summary;
}
