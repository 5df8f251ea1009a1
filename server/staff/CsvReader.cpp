/*
 * Parses CSV incrementally as a byte-level state machine; input can be split anywhere. `feed`
 * first buffers a possible byte-order mark until it is confirmed or ruled out. After that, the
 * member flags carry quote, CR and line state between pieces. `endCell` checks UTF-8 and closes a
 * cell; `endRecord` passes on any record that is not all empty. `finish` must be called once at
 * the end to close a trailing quote or record. `parse` wraps this for a whole buffer.
 */
#include "server/staff/CsvReader.h"

#include "server/staff/InputErrors.h"

#include <utility>

CsvReader::CsvReader(QString fileName, Visit visit)
    : m_fileName(std::move(fileName)), m_visit(std::move(visit))
{
}

// InputErrors::fail throws with the file name and line, so a call here never returns.
void CsvReader::fail(int line, const QString& why) const
{
    InputErrors::fail(m_fileName, line, why);
}

void CsvReader::endCell()
{
    // Only ASCII delimiters are split on, so a cell holds whole UTF-8 sequences if any.
    if (!QByteArrayView(m_cell).isValidUtf8())
        fail(m_record.line, QStringLiteral("不是 UTF-8 编码的文字"));
    m_record.cells.append(QString::fromUtf8(m_cell));
    m_cell.clear();
    m_wasQuoted = false;
}

// A blank line yields one empty cell and ",," yields three; both are skipped.
void CsvReader::endRecord()
{
    endCell();
    bool empty = true;
    for (const QString& c : std::as_const(m_record.cells))
        empty = empty && c.isEmpty();
    if (!empty)
        m_visit(m_record);
    m_record = Record();
    m_recordOpen = false;
}

void CsvReader::feed(QByteArrayView in)
{
    // If the first piece is 2 bytes that begin a byte-order mark, nothing is parsed yet. The next
    // piece is appended, and the buffer is judged once it reaches 3 bytes or stops matching.
    if (!m_started) {
        // A byte-order mark may itself come in pieces.
        m_bomStart.append(in.data(), in.size());
        if (m_bomStart.size() < 3 && QByteArrayView("\xEF\xBB\xBF").startsWith(m_bomStart))
            return;
        m_started = true;
        const QByteArray start = std::exchange(m_bomStart, QByteArray());
        // This recursive call runs with `m_started` set, so the buffered bytes are parsed exactly
        // once.
        feed(QByteArrayView(start).startsWith("\xEF\xBB\xBF") ? QByteArrayView(start).sliced(3)
                                                              : QByteArrayView(start));
        return;
    }
    const qsizetype size = in.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = in[i];
        // The CR has already ended the record, so skipping the LF stops CRLF from counting two
        // lines. The flag also works when CR and LF arrive in different pieces.
        if (m_afterCr) {
            m_afterCr = false;
            if (c == '\n')
                continue;
        }
        // A record is given the line of its first byte, which `endCell` and `finish` use in
        // errors.
        if (!m_recordOpen) {
            m_record.line = m_line;
            m_recordOpen = true;
        }
        // What a quote inside a quoted field means is decided by the next byte, which may arrive
        // in the next piece.
        if (m_quoteEnds) {
            m_quoteEnds = false;
            if (c == '"') {
                m_cell.append('"');
                continue;
            }
            m_quoted = false;
            m_wasQuoted = true;
        }
        if (m_quoted) {
            if (c == '"') {
                m_quoteEnds = true;
                continue;
            }
            // The run up to the next quote or line break in one piece.
            qsizetype end = i;
            while (end < size && in[end] != '"' && in[end] != '\n')
                ++end;
            if (end < size && in[end] == '\n') {
                ++m_line;
                ++end;
            }
            m_cell.append(in.sliced(i, end - i));
            // The loop's ++i then resumes at `end`.
            i = end - 1;
            continue;
        }
        if (c == ',') {
            endCell();
        } else if (c == '\r' || c == '\n') {
            m_afterCr = c == '\r';
            endRecord();
            ++m_line;
        } else if (m_wasQuoted) {
            fail(m_line, QStringLiteral("引号后面应是逗号或换行"));
        } else if (c == '"') {
            // A quote can only open a field at its start; a"b is refused.
            if (!m_cell.isEmpty())
                fail(m_line, QStringLiteral("未加引号的内容中出现了引号"));
            m_quoted = true;
        } else {
            // The run stops at a quote, so the checks above judge that quote.
            qsizetype end = i;
            while (end < size && in[end] != ',' && in[end] != '\r' && in[end] != '\n' && in[end] != '"')
                ++end;
            m_cell.append(in.sliced(i, end - i));
            i = end - 1;
        }
    }
}

void CsvReader::finish()
{
    // The whole text was shorter than a byte-order mark and still matched it, so those bytes are
    // parsed as text.
    if (!m_started) {
        // Fewer bytes than a byte-order mark: they are the text.
        m_started = true;
        feed(std::exchange(m_bomStart, QByteArray()));
    }
    // A closing quote that was the last byte of the text ends its field.
    if (m_quoteEnds) {
        m_quoteEnds = false;
        m_quoted = false;
        m_wasQuoted = true;
    }
    if (m_quoted)
        fail(m_record.line, QStringLiteral("引号没有结束（从这一行开始的带引号的内容一直到文件末尾）"));
    // This emits the last record of a text with no final line break. After a final break the
    // record is already closed, so no empty record is added.
    if (m_recordOpen)
        endRecord();
}

// Unlike `feed` with a visitor, this keeps every record in memory.
std::vector<CsvReader::Record> CsvReader::parse(const QByteArray& data, const QString& fileName)
{
    std::vector<Record> records;
    CsvReader reader(fileName, [&records](const Record& r) { records.push_back(r); });
    reader.feed(data);
    reader.finish();
    return records;
}
