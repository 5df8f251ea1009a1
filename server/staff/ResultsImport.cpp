#include "staff/ResultsImport.h"

#include "Clock.h"
#include "Exception.h"
#include "staff/CsvReader.h"
#include "staff/InputErrors.h"
#include "staff/StaffFiles.h"
#include "store/AuditEntry.h"
#include "store/CandidateRow.h"
#include "store/CandidateStore.h"
#include "store/CandidateWriter.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>

namespace {
using namespace CandidateSchema;

// The columns of a results file, in the order of setResults.
constexpr std::array<Field, 4> Columns = {KH, Ceshih, Kc, Ceshihege};
constexpr int MaxValueLength = 64;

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

// How the value of a bad cell is shown: short ones as they are, longer ones only by their
// length, so that an identity number in the wrong column is never echoed.
QString shown(const QString& value)
{
    if (value.size() <= 12)
        return QStringLiteral("“%1”").arg(value);
    return QStringLiteral("（%1 个字符）").arg(value.size());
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
} // namespace

QString ResultsImport::Summary::text(const QString& fileName) const
{
    QString s = QStringLiteral("已从 %1 导入 %2 行测试结果：%3 名考生的结果有变化，%4 名不变；其中合格 %5 名")
                    .arg(fileName)
                    .arg(rows)
                    .arg(changed)
                    .arg(rows - changed)
                    .arg(passed);
    if (!missingColumns.isEmpty())
        s += QStringLiteral("\n文件中没有的列保持原值：%1").arg(missingColumns.join(QStringLiteral("、")));
    if (!ignoredColumns.isEmpty())
        s += QStringLiteral("\n忽略的列：%1").arg(ignoredColumns.join(QStringLiteral("、")));
    return s;
}

ResultsImport::Summary ResultsImport::run(CandidateStore& store, const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const std::vector<CsvReader::Record> records = CsvReader::parse(StaffFiles::read(fileName), name);
    if (records.empty())
        InputErrors::fail(name, QStringLiteral("文件是空的，没有表头"));

    // The header: which cell holds which column.
    const CsvReader::Record& header = records.front();
    std::array<int, 4> cellOf;
    cellOf.fill(-1);
    Summary summary;
    InputErrors errors;
    for (qsizetype i = 0; i < header.cells.size(); ++i) {
        const QString h = header.cells[i].trimmed();
        const auto field = columnOf(h);
        if (!field) {
            if (!h.isEmpty())
                summary.ignoredColumns.append(h);
            continue;
        }
        const auto k = std::size_t(std::find(Columns.begin(), Columns.end(), *field) - Columns.begin());
        if (cellOf[k] >= 0)
            errors.add(name, header.line, QStringLiteral("表头中有两列都是%1").arg(label(*field)));
        cellOf[k] = int(i);
    }
    if (cellOf[0] < 0) {
        QString why = QStringLiteral("缺少%1列（表头写 KH、中考准考证号 或 考号）").arg(label(KH));
        if (header.cells.size() == 1 &&
            (header.cells[0].contains(QLatin1Char(';')) || header.cells[0].contains(QLatin1Char('\t'))))
            why += QStringLiteral("；列之间应以英文逗号分隔");
        errors.add(name, header.line, why);
    }
    if (cellOf[1] < 0 && cellOf[2] < 0 && cellOf[3] < 0)
        errors.add(name, header.line,
                   QStringLiteral("缺少测试结果的列：至少要有 ceshih（专业测试准考证号）、kc（考场）、"
                                  "ceshihege（专业测试结果）中的一列"));
    errors.throwIfAny();
    for (std::size_t k = 1; k < Columns.size(); ++k) {
        if (cellOf[k] < 0)
            summary.missingColumns.append(QString::fromLatin1(column(Columns[k]).name.data()));
    }

    std::vector<Row> rows;
    QHash<QString, int> lineOf;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvReader::Record& record = records[r];
        Row row;
        row.line = record.line;
        bool ok = true;
        for (qsizetype i = header.cells.size(); i < record.cells.size(); ++i) {
            if (!record.cells[i].trimmed().isEmpty()) {
                errors.add(name, record.line, QStringLiteral("这一行比表头多出内容（第 %1 列）").arg(i + 1));
                ok = false;
                break;
            }
        }
        for (std::size_t k = 0; k < Columns.size(); ++k) {
            if (cellOf[k] < 0)
                continue;
            const QString value = StaffFiles::cellText(record.cells.value(cellOf[k]));
            const Field field = Columns[k];
            if (field == KH || field == Ceshih) {
                if (isScientific(value)) {
                    errors.add(name, record.line,
                               QStringLiteral("%1%2是科学计数法，已丢失数字：请在表格软件中把这一列设为“文本”"
                                              "格式，重新填入完整的号码后再导出")
                                   .arg(label(field), shown(value)));
                    ok = false;
                    continue;
                }
            }
            if (field == KH) {
                if (value.isEmpty()) {
                    errors.add(name, record.line, QStringLiteral("缺少%1").arg(label(KH)));
                    ok = false;
                } else if (value.size() != 12 || !isAsciiDigits(value)) {
                    QString why = QStringLiteral("%1应为12位数字，而这里是%2").arg(label(KH), shown(value));
                    if (isAsciiDigits(value) && value.size() < 12)
                        why += QStringLiteral("（表格软件可能去掉了开头的0：请把这一列设为“文本”格式）");
                    errors.add(name, record.line, why);
                    ok = false;
                } else {
                    row.kh = value;
                }
                continue;
            }
            for (QChar c : value) {
                if (c.category() == QChar::Other_Control) {
                    errors.add(name, record.line, QStringLiteral("%1中有换行或控制字符").arg(label(field)));
                    ok = false;
                    break;
                }
            }
            if (value.size() > MaxValueLength) {
                errors.add(name, record.line,
                           QStringLiteral("%1过长（%2 个字符，最多 %3 个）")
                               .arg(label(field))
                               .arg(value.size())
                               .arg(MaxValueLength));
                ok = false;
            }
            // An empty cell clears the column; a cell is never half-known.
            row.values[k] = value.isEmpty() ? std::string() : value.toStdString();
        }
        if (!row.kh.isEmpty()) {
            if (const auto seen = lineOf.constFind(row.kh); seen != lineOf.constEnd()) {
                errors.add(name, record.line,
                           QStringLiteral("%1 %2 与第 %3 行重复").arg(label(KH), row.kh).arg(*seen));
                continue;
            }
            lineOf.insert(row.kh, record.line);
        }
        if (ok)
            rows.push_back(std::move(row));
    }
    errors.throwIfAny();
    if (rows.empty())
        InputErrors::fail(QStringLiteral("%1:%2").arg(name).arg(header.line),
                          QStringLiteral("表头下面没有数据行"));

    const QDateTime now = Clock::currentDateTime();
    Summary counted = summary;
    store.write([&](CandidateWriter& writer) {
        for (const Row& row : rows) {
            const std::optional<CandidateRow> stored = writer.findByKH(row.kh.toStdString());
            if (!stored) {
                errors.add(name, row.line, QStringLiteral("%1 %2 不在考生表中").arg(label(KH), row.kh));
                continue;
            }
            std::array<std::optional<std::string>, 4> next;
            nlohmann::ordered_json changes = {{"file", name.toStdString()}, {"line", row.line}};
            for (std::size_t k = 1; k < Columns.size(); ++k) {
                const Field field = Columns[k];
                if (!row.values[k]) {
                    next[k] = stored->values[field];
                    continue;
                }
                next[k] = row.values[k]->empty() ? std::nullopt : row.values[k];
                if (next[k])
                    changes[std::string(column(field).name)] = *next[k];
                else
                    changes[std::string(column(field).name)] = nullptr;
            }
            const bool changed = next[1] != stored->values[Ceshih] || next[2] != stored->values[Kc] ||
                                 next[3] != stored->values[Ceshihege];
            if (changed) {
                writer.setResults(stored->id, next[1], next[2], next[3]);
                ++counted.changed;
            }
            ++counted.rows;
            if (next[3] &&
                QString::fromStdString(*next[3]).trimmed() == QString::fromUtf8(PassedVerdict.data()))
                ++counted.passed;

            AuditEntry entry;
            entry.when = now;
            entry.source = "local";
            entry.action = "import-results";
            entry.kh = row.kh.toStdString();
            entry.changes = changes.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            entry.result = "applied";
            writer.appendAudit(entry);
        }
        // Thrown inside the transaction, so that it rolls back.
        errors.throwIfAny();
    });
    return counted;
}
