// A staff CSV file as the imports read it: a refusal is an Exception naming the file and line, and
// the text read in pieces (as a large file is) gives exactly the records of the text read whole.
#include "base/core/Exception.h"
#include "server/staff/CsvReader.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace {
// The records, or the refusal's message.
struct Outcome
{
    std::vector<CsvReader::Record> records;
    std::optional<QString> refused;
};

// In pieces whose sizes the first byte chooses.
Outcome read(const QByteArray& text, int piece)
{
    Outcome out;
    try {
        CsvReader reader(QStringLiteral("fuzz.csv"), [&out](const CsvReader::Record& r) { out.records.push_back(r); });
        for (qsizetype at = 0; at < text.size(); at += piece)
            reader.feed(QByteArrayView(text).sliced(at, std::min<qsizetype>(piece, text.size() - at)));
        reader.finish();
    } catch (const Exception& e) {
        out.refused = e.message();
    }
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int piece = 1 + data[0] % 7;
    const QByteArray text(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const Outcome whole = read(text, int(qMax<qsizetype>(1, text.size())));
    const Outcome pieces = read(text, piece);
    if (whole.refused != pieces.refused || whole.records.size() != pieces.records.size())
        __builtin_trap();
    int line = 0;
    for (std::size_t i = 0; i < whole.records.size(); ++i) {
        const auto& record = whole.records[i];
        if (record.line <= line || record.line != pieces.records[i].line ||
            record.cells != pieces.records[i].cells)
            __builtin_trap();
        line = record.line;
    }
    return 0;
}
