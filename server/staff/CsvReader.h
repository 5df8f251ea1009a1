#pragma once

#include "server/staff/TableRecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <vector>

// RFC 4180 CSV as a spreadsheet saves it: UTF-8 with or without a byte-order mark (TextEncoding
// turns the other encodings into it first), CRLF or LF, fields quoted with "" for a quote and
// holding commas and line breaks. Cells are text, exactly as written: nothing is taken for a number.
// The text may come in pieces of any size: each record is handed on as soon as it is complete, so
// a large file is never held as records.
class CsvReader
{
public:
    using Record = TableRecord;
    using Visit = std::function<void(const Record&)>;

    // Records whose cells are all empty are skipped.
    CsvReader(QString fileName, Visit visit);
    // Throws InputRefused "FILE:LINE：why".
    void feed(QByteArrayView utf8);
    // The end of the text: the last record, and an unfinished quote refused.
    void finish();

    // The records of a whole text.
    static std::vector<Record> parse(const QByteArray& data, const QString& fileName);

private:
    void endCell();
    void endRecord();
    [[noreturn]] void fail(int line, const QString& why) const;

    QString m_fileName;
    Visit m_visit;
    Record m_record;
    QByteArray m_cell;
    int m_line = 1;
    bool m_started = false;   // past a byte-order mark
    bool m_quoted = false;    // inside a quoted field
    bool m_quoteEnds = false; // a quote inside a quoted field: doubled, or the field's end
    bool m_wasQuoted = false; // the current field was quoted and has ended
    bool m_recordOpen = false;
    bool m_afterCr = false; // a CR ended the last record; an LF right after it belongs to it
    QByteArray m_bomStart;  // the first bytes while they could still be a byte-order mark
};
