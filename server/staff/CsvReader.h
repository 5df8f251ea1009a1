#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// RFC 4180 CSV as a spreadsheet saves it: UTF-8 with or without a byte-order mark (TextEncoding
// turns the other encodings into it first), CRLF or LF, fields quoted with "" for a quote and
// holding commas and line breaks. Cells are text, exactly as written: nothing is taken for a number.
class CsvReader
{
public:
    struct Record
    {
        int line = 0; // where the record starts, from 1
        QStringList cells;
    };

    // The records, without those whose cells are all empty. Throws InputRefused "FILE:LINE：why".
    static std::vector<Record> parse(const QByteArray& data, const QString& fileName);
};
