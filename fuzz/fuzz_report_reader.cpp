// A report template (or prepared report) as the report engine reads it: a refusal is an
// Exception naming the file and line, nothing else.
#include "base/core/Exception.h"
#include "platform/report/ReportReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the kind of document.
    const ReportFileKind kind = data[0] & 1 ? ReportFileKind::Prepared : ReportFileKind::Template;
    try {
        ReportReader::read(QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)), kind,
                           QStringLiteral("fuzz.xml"));
    } catch (const Exception&) {
    }
    return 0;
}
