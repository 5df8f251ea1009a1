#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// One worksheet as an XLSX workbook (libxlsxwriter), for a spreadsheet to open as it was meant:
// a bold, frozen header row, text cells for text (codes keep every digit and leading zero, and
// nothing is ever taken for a formula), numbers as numbers, columns as wide as their contents.
class XlsxWriter
{
public:
    enum class Kind
    {
        Text,
        Number // written as a number when it is one, as text otherwise
    };

    explicit XlsxWriter(QString sheetName);

    void setHeader(const QStringList& cells);
    void addRow(const QStringList& cells, const QList<Kind>& kinds);
    // The workbook's bytes; throws Exception when the library fails.
    QByteArray finish() const;

    // How many character widths a value takes in a column: East Asian wide characters two.
    static int displayWidth(const QString& text);

private:
    QString m_sheetName;
    QStringList m_header;
    std::vector<std::pair<QStringList, QList<Kind>>> m_rows;
};
