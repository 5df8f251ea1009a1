#pragma once

#include "server/staff/TableRecord.h"
#include "server/staff/ZipArchive.h"

#include <QByteArrayView>
#include <QString>

#include <functional>

// The first worksheet of an XLSX workbook (Office Open XML SpreadsheetML, as Excel, WPS,
// LibreOffice, openpyxl and our own export write it) as rows of text cells, read as a stream:
// shared strings, inline strings and formulas' cached results as their text; a number as the digits
// it holds when it is a whole number (an exam number typed as a number), else as its shortest
// decimal form; TRUE and FALSE for booleans. Number formats are not applied: a cell shows its
// stored value. The zip is read within ZipArchive's limits, and no XML may declare a DTD.
class XlsxReader
{
public:
    using Visit = std::function<void(const TableRecord&)>;

    // Hands each row that has a non-empty cell to `visit`, by its row number, and returns the
    // sheet's name. Throws InputRefused naming `fileName` (and the row, where there is one) when
    // the file is not a workbook it can read.
    static QString read(QByteArrayView data, const QString& fileName, const Visit& visit,
                        const ZipArchive::Limits& limits = ZipArchive::Limits());

    // The text of a number cell's stored value.
    static QString numberText(const QString& stored);
};
