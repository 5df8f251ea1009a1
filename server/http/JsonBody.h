#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

// The one reader of a JSON request body, on base/wire/StrictJson: an object with only the given
// members, nesting no deeper than maxDepth, no member twice in any object. Throws
// RequestError(400) naming what is wrong: "请求格式错误：id 出现了两次".
namespace JsonBody {

nlohmann::json object(std::string_view body, const std::vector<std::string>& members, int maxDepth);

// The same refusal for what an action finds wrong inside a member: "请求格式错误：<where> <what>".
[[noreturn]] void malformed(const std::string& where, const char* what);

} // namespace JsonBody
