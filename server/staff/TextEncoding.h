#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

// The text encodings a spreadsheet saves CSV in: UTF-8 with or without a byte-order mark,
// UTF-16 with one (Excel's "Unicode text"), and, for a file that is not valid UTF-8, GB18030
// (a Chinese-locale spreadsheet's default, a superset of GBK and GB2312).
class TextEncoding
{
public:
    using Sink = std::function<void(QByteArrayView utf8)>;

    // Hands the text to `sink` as UTF-8 without a byte-order mark, in pieces (a file that is UTF-8
    // already in one, uncopied), and returns the encoding's name: "UTF-8", "UTF-16" or "GB18030",
    // which is also in `name`, when given, before the first piece. Throws InputRefused naming the
    // file and the line of the first byte that none of them reads; that is found before any of the
    // text is handed on.
    static QString decode(const QByteArray& data, const QString& fileName, const Sink& sink,
                          QString* name = nullptr);

    // Where the first byte sequence that is not GB18030 starts; -1 when all of `data` is.
    static qsizetype invalidGb18030At(QByteArrayView data);
};
