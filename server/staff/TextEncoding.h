#pragma once

#include <QByteArray>
#include <QString>

// The text encodings a spreadsheet saves CSV in: UTF-8 with or without a byte-order mark,
// UTF-16 with one (Excel's "Unicode text"), and, for a file that is not valid UTF-8, GB18030
// (a Chinese-locale spreadsheet's default, a superset of GBK and GB2312).
class TextEncoding
{
public:
    struct Decoded
    {
        QByteArray utf8; // without a byte-order mark
        QString name;    // "UTF-8", "UTF-16" or "GB18030"
    };

    // Throws InputRefused naming the file and the line of the first byte that none of them reads.
    static Decoded decode(const QByteArray& data, const QString& fileName);

    // Where the first byte sequence that is not GB18030 starts; -1 when all of `data` is.
    static qsizetype invalidGb18030At(QByteArrayView data);
};
