#pragma once

#include "server/staff/TableRecord.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The table of a staff import, told apart by the file's content rather than its name: the first
// worksheet of an XLSX workbook (XlsxReader), or CSV in one of TextEncoding's encodings
// (CsvReader). A legacy Excel workbook (.xls), or any other OLE2 compound file (an encrypted
// workbook is one), is refused with what to do instead.
class TableFile
{
public:
    using Visit = std::function<void(const TableRecord&)>;

    struct Format
    {
        QString encoding; // a CSV file's, as TextEncoding names it
        QString sheet;    // the name of the XLSX workbook's sheet that was read, never empty
    };

    // Hands each record with a non-empty cell to `visit` in file order, as soon as it is read;
    // `format` says what the file is as soon as that is known. Throws InputRefused.
    static void read(const QByteArray& data, const QString& fileName, const Visit& visit, Format& format);
};
