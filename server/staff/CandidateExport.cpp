/*
 * Turns every candidate row into one CSV or XLSX file held in memory, with the columns in a fixed
 * order. `build` first derives the header and each column's cell kind for both writers. It then
 * streams the store's rows through a single callback that fills a reused array of cell views and
 * hands it to whichever writer exists. The same pass counts the summary figures, and `build` logs
 * the export once the bytes are complete. `run` chooses the format from the file name, builds the
 * file and writes it owner-only.
 */
#include "server/staff/CandidateExport.h"

#include "base/rules/Verdict.h"
#include "base/wire/CsvWriter.h"
#include "server/staff/StaffFiles.h"
#include "server/staff/StaffLog.h"
#include "server/staff/XlsxWriter.h"
#include "server/store/CandidateStore.h"

#include <array>
#include <optional>
#include <string_view>

namespace {
using namespace CandidateSchema;

// The export's own cell kinds, mapped onto each writer in `build`: XLSX has all three, while CSV
// receives Code for Code and Text for the other two.
enum class Kind
{
    Code,  // digits that must stay text
    Text,  // free text
    Number // the score, which should sort as a number
};

struct ExportColumn
{
    Field field;
    Kind kind;
};

// Provider order without the server's id.
constexpr std::array<ExportColumn, 13> Columns = {{
    {KH, Kind::Code},
    {Sfz, Kind::Code},
    {StudentName, Kind::Text},
    {School, Kind::Text},
    {Tel, Kind::Code},
    {Addr, Kind::Text},
    {Zhuanye, Kind::Text},
    {Ceshih, Kind::Code},
    {Sex, Kind::Text},
    {Kc, Kind::Code},
    {Zkcj, Kind::Number},
    {Ceshihege, Kind::Text},
    {Photo, Kind::Text},
}};

// The size is passed explicitly, so the view needs no terminating null.
QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
} // namespace

QString CandidateExport::Summary::text(const QString& fileName) const
{
    return QStringLiteral("已将 %1 名考生导出到 %2（%3 名有中考成绩，%4 名专业测试合格）；"
                          "文件中有身份证号，只有本账户可以读取")
        .arg(rows)
        .arg(fileName)
        .arg(withScore)
        .arg(passed);
}

// The match ignores case, so "a.XLSX" gives Xlsx; "a.xls" or a name with no extension gives Csv.
CandidateExport::Format CandidateExport::formatOf(const QString& fileName)
{
    return fileName.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive) ? Format::Xlsx : Format::Csv;
}

QByteArray CandidateExport::contentType(Format format)
{
    return format == Format::Xlsx ? "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
                                  : "text/csv; charset=utf-8";
}

CandidateExport::File CandidateExport::build(CandidateStore& store, Format format, const QString& name,
                                             const StaffActor& actor)
{
    // Header labels come from the schema in `Columns` order, so index i names the same column in
    // the header, in both kind lists and in every row's cells.
    QStringList header;
    QList<CsvWriter::Kind> csvKinds;
    std::array<XlsxWriter::Kind, Columns.size()> xlsxKinds;
    for (std::size_t i = 0; i < Columns.size(); ++i) {
        const ExportColumn& c = Columns[i];
        header.append(text(column(c.field).label));
        // The score stays a number in both, so that it sorts.
        csvKinds.append(c.kind == Kind::Code ? CsvWriter::Kind::Code : CsvWriter::Kind::Text);
        xlsxKinds[i] = c.kind == Kind::Number ? XlsxWriter::Kind::Number
                       : c.kind == Kind::Code ? XlsxWriter::Kind::Code
                                              : XlsxWriter::Kind::Text;
    }
    CsvWriter csv;
    // The XlsxWriter is constructed only for XLSX. Whether it exists then chooses the branch in
    // the scan callback and at the end. The CSV header row is written all as Text, so its labels
    // are never treated as codes.
    std::optional<XlsxWriter> xlsx;
    if (format == Format::Csv)
        csv.addRow(header, QList<CsvWriter::Kind>(header.size(), CsvWriter::Kind::Text));
    else
        xlsx.emplace(QStringLiteral("考生"), header);

    File file;
    Summary& summary = file.summary;
    // One array is reused for every row. Its views point into the row the store hands over, and
    // each row is written before the callback returns.
    std::array<std::optional<std::string_view>, Columns.size()> cells;
    store.scan([&](CandidateStore::Cells stored) {
        for (std::size_t i = 0; i < Columns.size(); ++i) {
            const Field field = Columns[i].field;
            // The Photo column shows whether a photo is stored, not its content. The literals live
            // for the whole program, so those views stay valid.
            cells[i] = field == Photo ? std::string_view(stored[Photo] ? "有" : "无") : stored[field];
        }
        ++summary.rows;
        // An empty score string is not counted; only a present, non-empty one is.
        summary.withScore += stored[Zkcj] && !stored[Zkcj]->empty();
        summary.passed += stored[Ceshihege] && Verdict::isPassed(*stored[Ceshihege]);
        if (xlsx) {
            // Straight from the store's UTF-8 into the workbook, row by row.
            xlsx->addRow(cells, xlsxKinds);
            return;
        }
        QStringList row;
        for (const auto& cell : cells)
            row.append(cell ? text(*cell) : QString());
        csv.addRow(row, csvKinds);
    });
    // The byte count in the log line is taken after the workbook or CSV is complete.
    file.data = xlsx ? xlsx->finish() : csv.data();
    StaffLog::write(
        actor,
        QStringLiteral("导出 %1：%2 名考生（%3 字节）").arg(name).arg(summary.rows).arg(file.data.size()));
    return file;
}

CandidateExport::Summary CandidateExport::run(CandidateStore& store, const QString& fileName,
                                              const StaffActor& actor)
{
    // The file name is also the name the log line records. The log line is written inside `build`,
    // before the file reaches disk.
    const File file = build(store, formatOf(fileName), fileName, actor);
    StaffFiles::writePrivate(fileName, file.data);
    return file.summary;
}
