#include "server/staff/CsvReader.h"

#include "server/staff/InputErrors.h"

#include <QByteArrayView>

namespace {
[[noreturn]] void fail(const QString& fileName, int line, const QString& why)
{
    InputErrors::fail(fileName, line, why);
}
} // namespace

std::vector<CsvReader::Record> CsvReader::parse(const QByteArray& data, const QString& fileName)
{
    QByteArrayView in(data);
    if (in.startsWith("\xEF\xBB\xBF"))
        in = in.sliced(3);

    std::vector<Record> records;
    Record record;
    QByteArray cell;
    int line = 1;
    bool quoted = false;    // inside a quoted field
    bool wasQuoted = false; // the current field was quoted and has ended
    bool recordOpen = false;

    const auto endCell = [&] {
        // Only ASCII delimiters are split on, so a cell holds whole UTF-8 sequences if any.
        if (!QByteArrayView(cell).isValidUtf8())
            fail(fileName, record.line, QStringLiteral("不是 UTF-8 编码的文字"));
        record.cells.append(QString::fromUtf8(cell));
        cell.clear();
        wasQuoted = false;
    };
    const auto endRecord = [&] {
        endCell();
        bool empty = true;
        for (const QString& c : std::as_const(record.cells))
            empty = empty && c.isEmpty();
        if (!empty)
            records.push_back(std::move(record));
        record = Record();
        recordOpen = false;
    };

    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (!recordOpen) {
            record.line = line;
            recordOpen = true;
        }
        if (quoted) {
            if (c == '"') {
                if (i + 1 < in.size() && in[i + 1] == '"') {
                    cell.append('"');
                    ++i;
                } else {
                    quoted = false;
                    wasQuoted = true;
                }
            } else {
                if (c == '\n')
                    ++line;
                cell.append(c);
            }
            continue;
        }
        if (c == ',') {
            endCell();
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n')
                ++i;
            endRecord();
            ++line;
        } else if (wasQuoted) {
            fail(fileName, line, QStringLiteral("引号后面应是逗号或换行"));
        } else if (c == '"') {
            if (!cell.isEmpty())
                fail(fileName, line, QStringLiteral("未加引号的内容中出现了引号"));
            quoted = true;
        } else {
            cell.append(c);
        }
    }
    if (quoted)
        fail(fileName, record.line,
             QStringLiteral("引号没有结束（从这一行开始的带引号的内容一直到文件末尾）"));
    if (recordOpen)
        endRecord();
    return records;
}
