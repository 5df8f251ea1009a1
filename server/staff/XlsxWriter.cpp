#include "server/staff/XlsxWriter.h"

#include "base/core/Exception.h"

#include <QDir>
#include <QFile>

#include <xlsxwriter.h>

#include <algorithm>

namespace {
constexpr int MinWidth = 6;
constexpr int MaxWidth = 60;
constexpr qsizetype MaxCellLength = 32767; // what a spreadsheet cell holds, in UTF-16 units

void check(lxw_error error, const char* what)
{
    if (error != LXW_NO_ERROR)
        throw Exception(QStringLiteral("无法生成 XLSX 文件（%1：%2）")
                            .arg(QString::fromLatin1(what), QString::fromUtf8(lxw_strerror(error))));
}

// XML 1.0 has no place for the other control characters: a workbook holding one does not open.
bool isForbidden(unsigned char c)
{
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// The text as a cell can hold it: at most MaxCellLength, each forbidden character U+FFFD. Most
// values need neither and are taken as they are.
void cellText(std::string_view utf8, std::string& out)
{
    const bool clean = std::none_of(utf8.begin(), utf8.end(), [](char c) { return isForbidden(c); });
    // A UTF-16 unit takes at least one byte of UTF-8.
    if (clean && qsizetype(utf8.size()) <= MaxCellLength) {
        out.assign(utf8);
        return;
    }
    QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).left(MaxCellLength);
    for (QChar& c : text) {
        if (c.unicode() < 0x80 && isForbidden(static_cast<unsigned char>(c.unicode())))
            c = QChar(0xFFFD);
    }
    out = text.toStdString();
}

void closeWorkbook(lxw_workbook* workbook)
{
    workbook_close(workbook);
}
} // namespace

XlsxWriter::XlsxWriter(const QString& sheetName, const QStringList& header)
    : m_workbook(nullptr, &closeWorkbook), m_columns(std::size_t(header.size()))
{
    // The library writes to files: a private folder of its own, gone afterwards.
    if (!m_dir.isValid())
        throw Exception(QStringLiteral("无法生成 XLSX 文件：无法创建临时文件夹"));
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_fileName = QFile::encodeName(QDir(m_dir.path()).filePath(QStringLiteral("export.xlsx")));
    m_tmpDir = QFile::encodeName(m_dir.path());
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = m_tmpDir.data();
    m_workbook.reset(workbook_new_opt(m_fileName.constData(), &options));
    if (!m_workbook)
        throw Exception(QStringLiteral("无法生成 XLSX 文件：内存不足"));
    m_sheet = workbook_add_worksheet(m_workbook.get(), sheetName.toUtf8().constData());
    if (!m_sheet)
        throw Exception(QStringLiteral("无法生成 XLSX 文件：无法添加工作表"));
    // "@": the cell stays text when someone edits it. Only codes have it: on every cell it would
    // make the sheet a tenth longer, and so slower to compress, for text no one retypes as a number.
    m_code = workbook_add_format(m_workbook.get());
    format_set_num_format(m_code, "@");
    lxw_format* bold = workbook_add_format(m_workbook.get());
    format_set_bold(bold);
    format_set_num_format(bold, "@");

    m_widths.assign(m_columns, MinWidth);
    for (qsizetype c = 0; c < header.size(); ++c)
        write(std::size_t(c), header[c].toStdString(), bold);
    m_row = 1;
}

XlsxWriter::~XlsxWriter() = default;

void XlsxWriter::write(std::size_t column, std::string_view utf8, lxw_format* format)
{
    cellText(utf8, m_cell);
    check(worksheet_write_string(m_sheet, m_row, lxw_col_t(column), m_cell.c_str(), format), "text");
    if (column >= m_widths.size())
        m_widths.resize(column + 1, MinWidth);
    m_widths[column] = std::clamp(displayWidth(m_cell) + 2, m_widths[column], MaxWidth);
}

void XlsxWriter::addRow(std::span<const std::optional<std::string_view>> cells, std::span<const Kind> kinds)
{
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (!cells[c] || cells[c]->empty())
            continue;
        const std::string_view value = *cells[c];
        if (c < kinds.size() && kinds[c] == Kind::Number) {
            bool isNumber = false;
            const double number =
                QByteArray::fromRawData(value.data(), qsizetype(value.size())).toDouble(&isNumber);
            if (isNumber) {
                check(worksheet_write_number(m_sheet, m_row, lxw_col_t(c), number, nullptr), "number");
                m_widths.resize(std::max(m_widths.size(), c + 1), MinWidth);
                m_widths[c] = std::clamp(displayWidth(value) + 2, m_widths[c], MaxWidth);
                continue;
            }
        }
        write(c, value, c < kinds.size() && kinds[c] == Kind::Code ? m_code : nullptr);
    }
    ++m_row;
}

int XlsxWriter::displayWidth(std::string_view utf8)
{
    int width = 0;
    int line = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The code point, from well-formed UTF-8 (a stray byte counts as one narrow character).
        std::uint32_t c = lead;
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (length > 1 && i + length <= utf8.size()) {
            c = lead & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k)
                c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        } else {
            length = 1;
        }
        i += length;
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

QByteArray XlsxWriter::finish()
{
    // Column widths, the frozen header and the filter go into the sheet when it is assembled at
    // the close, after its rows: constant_memory mode allows them last.
    for (std::size_t c = 0; c < m_widths.size(); ++c)
        check(worksheet_set_column(m_sheet, lxw_col_t(c), lxw_col_t(c), m_widths[c], nullptr), "width");
    worksheet_freeze_panes(m_sheet, 1, 0);
    if (m_columns > 0)
        check(worksheet_autofilter(m_sheet, 0, 0, m_row - 1, lxw_col_t(m_columns - 1)), "filter");
    check(workbook_close(m_workbook.release()), "close");
    QFile file(QString::fromLocal8Bit(m_fileName));
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("无法生成 XLSX 文件：%1").arg(file.errorString()));
    return file.readAll();
}
