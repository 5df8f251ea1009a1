// An uploaded results workbook as the import reads it: any bytes are refused with an InputRefused
// or read as rows, within the zip limits, never a crash, a hang or memory beyond the limits.
#include "server/staff/InputRefused.h"
#include "server/staff/XlsxReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The server's limits scaled down, so that a bomb the fuzzer makes is caught in milliseconds;
    // the checks are the same.
    ZipArchive::Limits limits;
    limits.entryBytes = 4 << 20;
    limits.totalBytes = 8 << 20;
    limits.ratioFromBytes = 64 << 10;
    try {
        XlsxReader::read(
            QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)), QStringLiteral("fuzz.xlsx"),
            [](const TableRecord& record) {
                // Only rows within a worksheet, each with something in it.
                bool filled = false;
                for (const QString& cell : record.cells)
                    filled = filled || !cell.isEmpty();
                if (record.line < 1 || record.line > 1048576 || record.cells.size() > 16384 || !filled)
                    __builtin_trap();
            },
            limits);
    } catch (const InputRefused&) {
    }
    return 0;
}
