#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct lxw_format;
struct lxw_workbook;
struct lxw_worksheet;

// One worksheet as an XLSX workbook (libxlsxwriter), for a spreadsheet to open as it was meant:
// a bold, frozen header row, text cells for text (nothing is ever taken for a formula), codes as
// text cells of number format "@" (they keep every digit and leading zero, also when edited),
// numbers as numbers, columns as wide as their contents.
// Written as it comes in libxlsxwriter's constant_memory mode: each row goes to a temporary file
// of a private folder as soon as it is added, so memory does not grow with the rows (the strings
// are then inline strings, which every spreadsheet and our import read).
class XlsxWriter
{
public:
    enum class Kind
    {
        Code,  // digits that must stay text: a text cell that stays text when someone edits it
        Text,  // a text cell
        Number // written as a number when it is one, as text otherwise
    };

    // Starts the workbook with its header row; throws Exception when the library fails.
    XlsxWriter(const QString& sheetName, const QStringList& header);
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter&) = delete;
    XlsxWriter& operator=(const XlsxWriter&) = delete;

    // The next row: UTF-8 cells, none where a cell is null or empty. Throws Exception.
    void addRow(std::span<const std::optional<std::string_view>> cells, std::span<const Kind> kinds);
    // The workbook's bytes; throws Exception when the library fails.
    QByteArray finish();

    // How many character widths a value takes in a column: East Asian wide characters two.
    static int displayWidth(std::string_view utf8);

private:
    void write(std::size_t column, std::string_view utf8, lxw_format* format);

    QTemporaryDir m_dir;
    QByteArray m_fileName;
    QByteArray m_tmpDir;
    std::unique_ptr<lxw_workbook, void (*)(lxw_workbook*)> m_workbook;
    lxw_worksheet* m_sheet = nullptr;
    lxw_format* m_code = nullptr;
    std::size_t m_columns = 0;
    std::vector<int> m_widths;
    unsigned m_row = 0;
    std::string m_cell; // the cell being written, NUL-terminated for the library
};
