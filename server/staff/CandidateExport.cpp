#include "server/staff/CandidateExport.h"

#include "base/rules/Verdict.h"
#include "base/wire/CsvWriter.h"
#include "server/staff/StaffFiles.h"
#include "server/staff/StaffLog.h"
#include "server/staff/XlsxWriter.h"
#include "server/store/CandidateStore.h"

#include <array>

namespace {
using namespace CandidateSchema;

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
    QStringList header;
    QList<CsvWriter::Kind> csvKinds;
    QList<XlsxWriter::Kind> xlsxKinds;
    for (const ExportColumn& c : Columns) {
        header.append(text(column(c.field).label));
        // The score stays a number in both, so that it sorts.
        csvKinds.append(c.kind == Kind::Code ? CsvWriter::Kind::Code : CsvWriter::Kind::Text);
        xlsxKinds.append(c.kind == Kind::Number ? XlsxWriter::Kind::Number : XlsxWriter::Kind::Text);
    }
    CsvWriter csv;
    XlsxWriter xlsx(QStringLiteral("考生"));
    if (format == Format::Csv)
        csv.addRow(header, QList<CsvWriter::Kind>(header.size(), CsvWriter::Kind::Text));
    else
        xlsx.setHeader(header);

    File file;
    Summary& summary = file.summary;
    store.scan([&](CandidateStore::Cells cells) {
        QStringList row;
        for (const ExportColumn& c : Columns) {
            const auto& cell = cells[c.field];
            if (c.field == Photo)
                row.append(cell ? QStringLiteral("有") : QStringLiteral("无"));
            else
                row.append(cell ? text(*cell) : QString());
        }
        ++summary.rows;
        summary.withScore += cells[Zkcj] && !cells[Zkcj]->empty();
        summary.passed += cells[Ceshihege] && Verdict::isPassed(*cells[Ceshihege]);
        if (format == Format::Csv)
            csv.addRow(row, csvKinds);
        else
            xlsx.addRow(row, xlsxKinds);
    });
    file.data = format == Format::Csv ? csv.data() : xlsx.finish();
    StaffLog::write(
        actor,
        QStringLiteral("导出 %1：%2 名考生（%3 字节）").arg(name).arg(summary.rows).arg(file.data.size()));
    return file;
}

CandidateExport::Summary CandidateExport::run(CandidateStore& store, const QString& fileName,
                                              const StaffActor& actor)
{
    const File file = build(store, formatOf(fileName), fileName, actor);
    StaffFiles::writePrivate(fileName, file.data);
    return file.summary;
}
