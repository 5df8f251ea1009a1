#include "server/provider/ApplyCodec.h"

#include "base/candidate/CandidateSchema.h"
#include "base/wire/StrictJson.h"
#include "server/http/RequestError.h"

#include <nlohmann/json.hpp>

#include <set>

namespace ApplyCodec {

namespace {
using nlohmann::json;

[[noreturn]] void refuse(const std::string& where, const char* what)
{
    throw RequestError(400, QStringLiteral("变更记录格式错误：%1 %2")
                                .arg(QString::fromStdString(where), QString::fromUtf8(what)));
}

void onlyMembers(const json& object, const std::string& where, std::initializer_list<const char*> allowed)
{
    for (const auto& [name, value] : object.items()) {
        bool known = false;
        for (const char* a : allowed)
            known = known || name == a;
        if (!known)
            refuse(where + "." + name.substr(0, 40), "不是可识别的成员");
    }
}

const json& member(const json& object, const std::string& where, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end())
        refuse(where + "." + name, "缺失");
    return *it;
}

std::int64_t integer(const json& value, const std::string& where)
{
    if (!value.is_number_integer())
        refuse(where, "必须是整数");
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        refuse(where, "超出范围");
    return value.get<std::int64_t>();
}

ChangeLog::Change parseChange(const json& c, const std::string& where)
{
    if (!c.is_object())
        refuse(where, "必须是对象");
    const json& kind = member(c, where, "kind");
    if (!kind.is_string())
        refuse(where + ".kind", "必须是字符串");
    ChangeLog::Change change;
    if (kind == "insert") {
        change.kind = ChangeLog::Change::Kind::Insert;
        onlyMembers(c, where, {"kind", "values"});
    } else if (kind == "update") {
        change.kind = ChangeLog::Change::Kind::Update;
        onlyMembers(c, where, {"kind", "id", "values"});
        change.id = integer(member(c, where, "id"), where + ".id");
    } else {
        refuse(where + ".kind", "必须是 \"insert\" 或 \"update\"");
    }

    const json& values = member(c, where, "values");
    if (!values.is_object())
        refuse(where + ".values", "必须是对象");
    std::set<int> seen;
    for (const auto& [name, value] : values.items()) {
        const std::string at = where + ".values." + name.substr(0, 40);
        const auto field = CandidateSchema::fieldByName(name);
        if (!field)
            refuse(at, "不是候选表的字段");
        if (!seen.insert(*field).second)
            refuse(at, "重复出现");
        if (value.is_null())
            change.values.emplace_back(*field, std::nullopt);
        else if (value.is_string() && value.get_ref<const std::string&>().find('\0') != std::string::npos)
            refuse(at, "不能含有 NUL 字符");
        else if (value.is_string())
            change.values.emplace_back(*field, value.get<std::string>());
        else
            refuse(at, "必须是字符串或 null");
    }
    return change;
}
} // namespace

ChangeLog parseChangeLog(std::string_view body)
{
    json doc;
    try {
        // $.changes[i].values.<field> is the deepest a change log goes.
        doc = wire::parseStrictJson(body, 4);
    } catch (const wire::JsonFormatError& e) {
        throw RequestError(400, QStringLiteral("请求体不是有效的 JSON：%1").arg(QString::fromUtf8(e.what())));
    }
    if (!doc.is_object())
        refuse("$", "必须是对象");
    onlyMembers(doc, "$", {"maxErrors", "changes"});

    ChangeLog log;
    const std::int64_t maxErrors = integer(member(doc, "$", "maxErrors"), "$.maxErrors");
    if (maxErrors < -1 || maxErrors > INT32_MAX)
        refuse("$.maxErrors", "必须是 -1 或非负整数");
    log.maxErrors = int(maxErrors);

    const json& changes = member(doc, "$", "changes");
    if (!changes.is_array())
        refuse("$.changes", "必须是数组");
    log.changes.reserve(changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i)
        log.changes.push_back(parseChange(changes[i], "$.changes[" + std::to_string(i) + "]"));
    return log;
}

json rowToJson(const CandidateRow& row)
{
    json out = json::object();
    for (int i = 0; i < CandidateSchema::FieldCount; ++i) {
        const std::string name(CandidateSchema::column(i).name);
        if (i == CandidateSchema::Id)
            out[name] = row.id;
        else if (row.values[i])
            out[name] = *row.values[i];
        else
            out[name] = nullptr;
    }
    return out;
}

std::string encodeResult(const ApplyResult& result)
{
    json results = json::array();
    for (const auto& r : result.results) {
        switch (r.status) {
        case ApplyResult::Result::Status::Applied:
            results.push_back({{"status", "applied"}, {"row", rowToJson(r.row)}});
            break;
        case ApplyResult::Result::Status::Failed:
            results.push_back({{"status", "failed"}, {"reason", r.reason}});
            break;
        case ApplyResult::Result::Status::Skipped:
            results.push_back({{"status", "skipped"}});
            break;
        }
    }
    const json doc = {{"errorCount", result.errorCount}, {"results", std::move(results)}};
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace ApplyCodec
