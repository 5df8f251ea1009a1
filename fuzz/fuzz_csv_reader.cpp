// A staff CSV file as the imports read it: a refusal is an Exception naming the file and line.
#include "base/core/Exception.h"
#include "server/staff/CsvReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto records = CsvReader::parse(
            QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), QStringLiteral("fuzz.csv"));
        int line = 0;
        for (const auto& record : records) {
            if (record.line <= line)
                __builtin_trap();
            line = record.line;
        }
    } catch (const Exception&) {
    }
    return 0;
}
