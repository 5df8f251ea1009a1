#include "server/staff/XlsxWriter.h"

#include "base/core/Exception.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>
#include <memory>

namespace {
constexpr int MinWidth = 6;
constexpr int MaxWidth = 60;
constexpr qsizetype MaxCellLength = 32767; // what a spreadsheet cell holds

// XML 1.0 has no place for the other control characters: a workbook holding one does not open.
QByteArray cellText(const QString& value)
{
    QString text = value.left(MaxCellLength);
    for (QChar& c : text) {
        if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            c = QChar(0xFFFD);
    }
    return text.toUtf8();
}

void check(lxw_error error, const char* what)
{
    if (error != LXW_NO_ERROR)
        throw Exception(QStringLiteral("无法生成 XLSX 文件（%1：%2）")
                            .arg(QString::fromLatin1(what), QString::fromUtf8(lxw_strerror(error))));
}
} // namespace

XlsxWriter::XlsxWriter(QString sheetName) : m_sheetName(std::move(sheetName)) {}

void XlsxWriter::setHeader(const QStringList& cells)
{
    m_header = cells;
}

void XlsxWriter::addRow(const QStringList& cells, const QList<Kind>& kinds)
{
    m_rows.emplace_back(cells, kinds);
}

int XlsxWriter::displayWidth(const QString& text)
{
    int width = 0;
    int line = 0;
    for (const uint c : text.toUcs4()) {
        if (c == '\n') {
            width = std::max(width, line);
            line = 0;
            continue;
        }
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                          (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
        line += wide ? 2 : 1;
    }
    return std::max(width, line);
}

QByteArray XlsxWriter::finish() const
{
    // The library writes to a file: a private folder of its own, gone afterwards.
    QTemporaryDir dir;
    if (!dir.isValid())
        throw Exception(QStringLiteral("无法生成 XLSX 文件：无法创建临时文件夹"));
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray fileName = QFile::encodeName(QDir(dir.path()).filePath(QStringLiteral("export.xlsx")));
    QByteArray tmp = QFile::encodeName(dir.path());
    lxw_workbook_options options{};
    options.tmpdir = tmp.data();

    const auto close = [](lxw_workbook* w) { workbook_close(w); };
    std::unique_ptr<lxw_workbook, decltype(close)> workbook(workbook_new_opt(fileName.constData(), &options),
                                                            close);
    if (!workbook)
        throw Exception(QStringLiteral("无法生成 XLSX 文件：内存不足"));
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), m_sheetName.toUtf8().constData());
    if (!sheet)
        throw Exception(QStringLiteral("无法生成 XLSX 文件：无法添加工作表"));
    // "@": the cell stays text when someone edits it.
    lxw_format* text = workbook_add_format(workbook.get());
    format_set_num_format(text, "@");
    lxw_format* header = workbook_add_format(workbook.get());
    format_set_bold(header);
    format_set_num_format(header, "@");

    std::vector<int> widths(std::size_t(m_header.size()), MinWidth);
    const auto fit = [&widths](qsizetype column, const QString& value) {
        if (column >= qsizetype(widths.size()))
            widths.resize(std::size_t(column) + 1, MinWidth);
        widths[std::size_t(column)] =
            std::clamp(displayWidth(value) + 2, widths[std::size_t(column)], MaxWidth);
    };
    for (qsizetype c = 0; c < m_header.size(); ++c) {
        check(worksheet_write_string(sheet, 0, lxw_col_t(c), cellText(m_header[c]).constData(), header),
              "header");
        fit(c, m_header[c]);
    }
    lxw_row_t row = 1;
    for (const auto& [cells, kinds] : m_rows) {
        for (qsizetype c = 0; c < cells.size(); ++c) {
            const QString& value = cells[c];
            if (value.isEmpty())
                continue;
            bool isNumber = false;
            const double number = value.toDouble(&isNumber);
            if (kinds.value(c, Kind::Text) == Kind::Number && isNumber)
                check(worksheet_write_number(sheet, row, lxw_col_t(c), number, nullptr), "number");
            else
                check(worksheet_write_string(sheet, row, lxw_col_t(c), cellText(value).constData(), text),
                      "text");
            fit(c, value);
        }
        ++row;
    }
    for (std::size_t c = 0; c < widths.size(); ++c)
        check(worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr), "width");
    worksheet_freeze_panes(sheet, 1, 0);
    if (!m_header.isEmpty())
        check(worksheet_autofilter(sheet, 0, 0, row - 1, lxw_col_t(m_header.size() - 1)), "filter");

    check(workbook_close(workbook.release()), "close");
    QFile file(QString::fromLocal8Bit(fileName));
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("无法生成 XLSX 文件：%1").arg(file.errorString()));
    return file.readAll();
}
