// The change log's codec, both documents: an input is read as an apply request and as its answer.
// A refusal is a ChangeLogFormatError (a RequestError of 400 where the server reads it), nothing
// else; what is taken survives encoding and decoding again unchanged. Read as a stored answer (an
// earlier server's, upgraded), it is reduced to a skeleton that reduces to itself, and forgetting
// a row it names leaves a skeleton still.
#include "base/wire/ChangeLogCodec.h"
#include "server/http/RequestError.h"
#include "server/provider/ApplyCodec.h"
#include "server/store/AnswerSkeleton.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {
template <typename Decode> void roundTrip(std::string_view input, Decode decode)
{
    try {
        const auto first = decode(input);
        const std::string encoded = wire::ChangeLogCodec::encode(first);
        if (!(decode(encoded) == first) || wire::ChangeLogCodec::encode(decode(encoded)) != encoded)
            __builtin_trap();
    } catch (const wire::ChangeLogFormatError&) {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    roundTrip(input, &wire::ChangeLogCodec::decodeChangeLog);
    roundTrip(input, &wire::ChangeLogCodec::decodeAnswer);
    try {
        // What the provider will read of it: every field one of the table's columns.
        const ChangeLog log = ApplyCodec::parseChangeLog(input);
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
    if (const auto reduced = AnswerSkeleton::reduce(input)) {
        const auto again = AnswerSkeleton::reduce(reduced->answer);
        if (!again || again->answer != reduced->answer || again->candidates != reduced->candidates)
            __builtin_trap();
        for (const std::int64_t id : reduced->candidates) {
            if (!AnswerSkeleton::reduce(AnswerSkeleton::forget(reduced->answer, id)))
                __builtin_trap();
        }
    }
    return 0;
}
