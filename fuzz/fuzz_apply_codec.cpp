// The apply request's JSON as the server decodes it: a refusal is a RequestError, nothing else.
#include "server/http/RequestError.h"
#include "server/provider/ApplyCodec.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const ChangeLog log =
            ApplyCodec::parseChangeLog(std::string_view(reinterpret_cast<const char*>(data), size));
        // What the provider will read of it.
        for (const auto& change : log.changes) {
            for (const auto& [field, value] : change.values) {
                if (field < 0 || field >= CandidateSchema::FieldCount)
                    __builtin_trap();
                (void)value;
            }
        }
    } catch (const RequestError& e) {
        if (e.status() != 400)
            __builtin_trap();
    }
    return 0;
}
