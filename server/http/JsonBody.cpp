/*
 * Reads a JSON request body through the strict parser and turns each kind of parse fault into a
 * 400 that names where it lies. The top level must then be an object, and every member it has must
 * be in the allowed list.
 */
#include "server/http/JsonBody.h"

#include "base/wire/StrictJson.h"
#include "server/http/RequestError.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace JsonBody {

namespace {
const std::string Whole = "请求体";
} // namespace

void malformed(const std::string& where, const char* what)
{
    throw RequestError(
        400,
        QStringLiteral("请求格式错误：%1 %2").arg(QString::fromStdString(where), QString::fromUtf8(what)));
}

nlohmann::json object(std::string_view body, const std::vector<std::string>& members, int maxDepth)
{
    nlohmann::json doc;
    try {
        doc = wire::parseStrictJson(body, maxDepth);
    } catch (const wire::JsonFormatError& e) {
        // No case needs a break: malformed never returns, and only Syntax falls through to the
        // generic message.
        switch (e.fault()) {
        case wire::JsonFormatError::Fault::DuplicateMember:
            malformed(e.member(), "出现了两次");
        case wire::JsonFormatError::Fault::TooDeep:
            malformed(e.member().empty() ? Whole : e.member(), "嵌套过深");
        case wire::JsonFormatError::Fault::Syntax:
            break;
        }
        malformed(Whole, "不是有效的 JSON");
    }
    if (!doc.is_object())
        malformed(Whole, "必须是对象");
    for (const auto& [name, value] : doc.items()) {
        // An unknown member's name is cut to its first 40 bytes before it goes into the message.
        if (std::find(members.begin(), members.end(), name) == members.end())
            malformed(name.substr(0, 40), "不是可识别的成员");
    }
    return doc;
}

} // namespace JsonBody
