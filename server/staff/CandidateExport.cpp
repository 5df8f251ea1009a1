#include "staff/CandidateExport.h"

#include "staff/CsvWriter.h"
#include "staff/StaffFiles.h"
#include "store/CandidateStore.h"

#include <array>

namespace {
using namespace CandidateSchema;
using Kind = CsvWriter::Kind;

struct ExportColumn
{
    Field field;
    Kind kind;
};

// Provider order without the server's id. The score stays a number, so that it sorts.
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
    {Zkcj, Kind::Text},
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

CandidateExport::Summary CandidateExport::run(CandidateStore& store, const QString& fileName)
{
    CsvWriter csv;
    QStringList header;
    QList<Kind> headerKinds;
    for (const ExportColumn& c : Columns) {
        header.append(text(column(c.field).label));
        headerKinds.append(Kind::Text);
    }
    csv.addRow(header, headerKinds);

    QList<Kind> kinds;
    for (const ExportColumn& c : Columns)
        kinds.append(c.kind);
    Summary summary;
    const QString passed = text(PassedVerdict);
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
        summary.passed += cells[Ceshihege] && text(*cells[Ceshihege]).trimmed() == passed;
        csv.addRow(row, kinds);
    });
    StaffFiles::writePrivate(fileName, csv.data());
    return summary;
}
