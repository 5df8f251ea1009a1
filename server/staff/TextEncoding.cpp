/*
 * Turns a CSV file's bytes into UTF-8 pieces for a sink and picks the encoding from the content. A
 * leading mark selects UTF-8 or UTF-16. Otherwise valid UTF-8 is passed through as it is, and
 * anything else is read as GB18030 if its byte structure holds. UTF-16 and GB18030 go through
 * QStringDecoder in pieces. Refusals go through InputErrors::fail, with the line of the first bad
 * byte where one is known.
 */
#include "server/staff/TextEncoding.h"

#include "server/staff/InputErrors.h"

#include <QStringDecoder>

#include <algorithm>

namespace {
int lineAt(QByteArrayView data, qsizetype offset)
{
    return int(data.first(offset).count('\n')) + 1;
}

// Decoded piece by piece: the UTF-8 of a large file is never held whole. GB18030 is cut after a line
// feed, which is never part of one of its sequences; UTF-16's decoder keeps a cut sequence itself.
void decodeInPieces(QStringDecoder& decoder, QByteArrayView data, const QString& fileName,
                    const QString& encoding, bool cutAtLineFeed, const TextEncoding::Sink& sink)
{
    constexpr qsizetype Piece = 256 * 1024;
    qsizetype at = 0;
    while (at < data.size()) {
        qsizetype end = std::min(data.size(), at + Piece);
        // The cut moves to just after the next line feed. If none follows, the rest of the file
        // becomes this last piece.
        if (cutAtLineFeed && end < data.size()) {
            const qsizetype feed = data.sliced(end).indexOf('\n');
            end = feed < 0 ? data.size() : end + feed + 1;
        }
        const QString text = decoder.decode(data.sliced(at, end - at));
        // Checked after each piece, so bad bytes stop the decode before later pieces reach the
        // sink, though earlier pieces have already been passed on.
        if (decoder.hasError() || !decoder.isValid())
            InputErrors::fail(fileName, 0, QStringLiteral("文件不是有效的 %1 编码").arg(encoding));
        sink(text.toUtf8());
        at = end;
    }
}
} // namespace

qsizetype TextEncoding::invalidGb18030At(QByteArrayView data)
{
    // Returns the offset of the first byte that cannot begin a well-formed sequence, or -1. A lead
    // byte at the very end fails too.
    const auto byte = [&data](qsizetype i) { return static_cast<unsigned char>(data[i]); };
    qsizetype i = 0;
    while (i < data.size()) {
        const unsigned char b = byte(i);
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b == 0x80 || b == 0xFF || i + 1 >= data.size())
            return i;
        const unsigned char second = byte(i + 1);
        if ((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE)) {
            i += 2;
            continue;
        }
        // Four bytes: lead, digit, lead, digit.
        if (second >= 0x30 && second <= 0x39 && i + 3 < data.size() && byte(i + 2) >= 0x81 &&
            byte(i + 2) <= 0xFE && byte(i + 3) >= 0x30 && byte(i + 3) <= 0x39) {
            i += 4;
            continue;
        }
        return i;
    }
    return -1;
}

QString TextEncoding::decode(const QByteArray& data, const QString& fileName, const Sink& sink, QString* name)
{
    const auto named = [name](const QString& encoding) {
        if (name)
            *name = encoding;
        return encoding;
    };
    const QByteArrayView in(data);
    // The three leading bytes are dropped, and the rest goes to the sink without decoding or
    // checking.
    if (in.startsWith("\xEF\xBB\xBF")) {
        named(QStringLiteral("UTF-8"));
        sink(in.sliced(3));
        return QStringLiteral("UTF-8");
    }
    if (in.startsWith("\xFF\xFE") || in.startsWith("\xFE\xFF")) {
        // The first two bytes choose the byte order and are skipped. Decoding stops at the first
        // invalid sequence.
        QStringDecoder decoder(in.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                         : QStringConverter::Utf16BE);
        const QString encoding = named(QStringLiteral("UTF-16"));
        decodeInPieces(decoder, in.sliced(2), fileName, encoding, false, sink);
        return encoding;
    }
    // No CSV text holds a NUL; UTF-16 without its byte-order mark does, in every other byte.
    if (const qsizetype nul = in.indexOf('\0'); nul >= 0)
        InputErrors::fail(fileName, lineAt(in, nul),
                          QStringLiteral("文件中有 NUL 字符（可能是不带字节顺序标记的 UTF-16 文件）："
                                         "请在表格软件中另存为“CSV UTF-8”格式"));
    if (in.isValidUtf8()) {
        named(QStringLiteral("UTF-8"));
        sink(in);
        return QStringLiteral("UTF-8");
    }
    // The structure is checked before decoding so that the refusal can name a line. The decoder
    // alone would only report that an error occurred somewhere.
    if (const qsizetype bad = invalidGb18030At(in); bad >= 0)
        InputErrors::fail(fileName, lineAt(in, bad),
                          QStringLiteral("文件既不是 UTF-8 也不是 GB18030（GBK）编码：请在表格软件中另存为"
                                         "“CSV UTF-8”格式"));
    QStringDecoder decoder("GB18030");
    if (!decoder.isValid())
        InputErrors::fail(
            fileName, 0,
            QStringLiteral("文件不是 UTF-8 编码，而本服务器无法读取 GB18030：请另存为“CSV UTF-8”格式"));
    const QString encoding = named(QStringLiteral("GB18030"));
    decodeInPieces(decoder, in, fileName, encoding, true, sink);
    return encoding;
}
