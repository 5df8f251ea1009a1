// The fetch answer as the client decodes it: a refusal is a RowSetFormatError, nothing else, and
// every cell of a decoded row set can be read.
#include "base/wire/RowSet.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const wire::RowSet rs = wire::RowSet::decode(std::string(reinterpret_cast<const char*>(data), size));
        std::size_t total = 0;
        for (std::size_t r = 0; r < rs.rowCount(); ++r) {
            for (std::size_t f = 0; f < rs.fieldCount(); ++f)
                total += rs.isNull(r, f) ? 0 : rs.value(r, f).size();
        }
        if (total > size)
            __builtin_trap();
    } catch (const wire::RowSetFormatError&) {
    }
    return 0;
}
