#pragma once

#include "base/wire/ApplyAnswer.h"
#include "base/wire/ChangeLog.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wire {

// What a decoder refuses; the message names the member ("$.changes[0].kind") and what is wrong
// with it, in Chinese, as the server passes it on to the sender.
class ChangeLogFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The JSON of the apply request and of its answer (docs/protocol.md, "The change log"): the
// client encodes the request and decodes the answer, the server the other way round. Decoding
// goes through the strict reader and takes only what the format allows: no member unknown,
// missing or given twice, no value of another type or out of range, no field named twice in one
// change (without regard to ASCII case). Which field names exist is left to the receiver.
class ChangeLogCodec
{
public:
    static std::string encode(const ChangeLog& log);
    // Throws ChangeLogFormatError, "变更记录格式错误：<member> <what>".
    static ChangeLog decodeChangeLog(std::string_view body);

    static std::string encode(const ApplyAnswer& answer);
    // Throws ChangeLogFormatError, "应用结果格式错误：<member> <what>".
    static ApplyAnswer decodeAnswer(std::string_view body);

    // A row as the answer carries it, for the other answers that carry rows.
    static nlohmann::json rowToJson(const ApplyAnswer::Row& row);

    // The receiver's refusal of a field of change `change` (a name its table does not have), in
    // the words of the decoder's own refusals.
    static ChangeLogFormatError fieldRefused(std::size_t change, std::string_view name, std::string_view why);
};

} // namespace wire
