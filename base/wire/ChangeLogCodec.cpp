/*
 * Encodes and decodes the apply request and its answer as JSON. Decoding parses with
 * parseStrictJson at depth 4, then walks the tree through a Reader whose every check throws
 * ChangeLogFormatError naming a member path and a Chinese reason. RequestReader words refusals for
 * the request, AnswerReader for the answer. Encoding builds the same shapes and dumps them
 * compactly. fieldRefused lets the receiver refuse a field in the request's own wording.
 */
#include "base/wire/ChangeLogCodec.h"

#include "base/wire/StrictJson.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <set>

namespace wire {

namespace {
using nlohmann::json;

// $.changes[i].values.<field> and $.results[i].row.<field> are the deepest either document goes.
constexpr int MaxDepth = 4;
// Of a name the sender chose, only so much goes into a message.
constexpr std::size_t MaxQuotedName = 40;

// The first 40 bytes, or the whole name if shorter, so a sender's long name cannot swell the
// message.
std::string shortName(std::string_view name)
{
    return std::string(name.substr(0, MaxQuotedName));
}

// Only ASCII A to Z are lowered; every other byte stays, so "KH" and "kh" fold together but
// full-width letters do not.
std::string folded(std::string_view name)
{
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return out;
}

// Reads one document, each refusal worded after the document it is in.
class Reader
{
public:
    Reader(const char* refusal, const char* malformed) : m_refusal(refusal), m_malformed(malformed) {}

    // Syntax and depth errors from the strict parser become ChangeLogFormatError with the
    // malformed prefix, so callers catch one type.
    json parse(std::string_view body) const
    {
        try {
            return parseStrictJson(body, MaxDepth);
        } catch (const JsonFormatError& e) {
            throw ChangeLogFormatError(m_malformed + std::string(e.what()));
        }
    }

    // Built but not thrown, so fieldRefused can hand it to a receiver. The message is prefix,
    // path, a space, then the reason.
    ChangeLogFormatError refusal(const std::string& where, std::string_view what) const
    {
        return ChangeLogFormatError(m_refusal + where + " " + std::string(what));
    }

    [[noreturn]] void refuse(const std::string& where, std::string_view what) const
    {
        throw refusal(where, what);
    }

    // Members are visited in the json object's key order, so the first unknown name in that order
    // is the one reported.
    void onlyMembers(const json& object, const std::string& where,
                     std::initializer_list<const char*> allowed) const
    {
        for (const auto& [name, value] : object.items()) {
            bool known = false;
            for (const char* a : allowed)
                known = known || name == a;
            if (!known)
                refuse(where + "." + shortName(name), "不是可识别的成员");
        }
    }

    // Missing members are refused; the path uses the fixed name, which needs no cutting.
    const json& member(const json& object, const std::string& where, const char* name) const
    {
        const auto it = object.find(name);
        if (it == object.end())
            refuse(where + "." + name, "缺失");
        return *it;
    }

    const json& object(const json& value, const std::string& where) const
    {
        if (!value.is_object())
            refuse(where, "必须是对象");
        return value;
    }

    // is_number_integer holds for unsigned JSON integers too. One above INT64_MAX would not fit
    // get<int64_t>, so it is refused first. A float such as 1.0 fails the first check.
    std::int64_t integer(const json& value, const std::string& where) const
    {
        if (!value.is_number_integer())
            refuse(where, "必须是整数");
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            refuse(where, "超出范围");
        return value.get<std::int64_t>();
    }

    const std::string& text(const json& value, const std::string& where) const
    {
        if (!value.is_string())
            refuse(where, "必须是字符串");
        // The reference points into the json value and lives only as long as the parsed document.
        return value.get_ref<const std::string&>();
    }

    // list refers into the document, so the document must outlive the Top.
    struct Top
    {
        std::int64_t number;
        const json& list;
    };
    // Either document's top: an object of a whole number and an array, and nothing else.
    Top top(const json& doc, const char* number, const char* list) const
    {
        // The object check comes first because onlyMembers and member expect an object.
        object(doc, "$");
        onlyMembers(doc, "$", {number, list});
        const std::int64_t n = integer(member(doc, "$", number), std::string("$.") + number);
        const json& items = member(doc, "$", list);
        if (!items.is_array())
            refuse(std::string("$.") + list, "必须是数组");
        return {n, items};
    }

    // Each field once, "KH" and "kh" being one field.
    void oneOf(std::set<std::string>& seen, const std::string& name, const std::string& where) const
    {
        // The folded name goes into seen; a failed insert means an equal name came earlier. For
        // example, "kh" after "KH" is refused at its own path.
        if (!seen.insert(folded(name)).second)
            refuse(where, "重复出现");
    }

private:
    std::string m_refusal;
    std::string m_malformed;
};

// One reader per document, so a refusal always carries the prefix of the document it came from.
const Reader RequestReader("变更记录格式错误：", "请求体不是有效的 JSON：");
const Reader AnswerReader("应用结果格式错误：", "应答不是有效的 JSON：");

// For change 2 and field "kh" this gives "$.changes[2].values.kh". fieldRefused uses it too, so
// the receiver's refusals name the same path.
std::string valuePath(std::size_t change, std::string_view name)
{
    return "$.changes[" + std::to_string(change) + "].values." + shortName(name);
}

// kind is read before onlyMembers because it decides which members are allowed. An update must
// carry id, and an insert carrying id is refused as an unknown member.
ChangeLog::Change decodeChange(const json& c, std::size_t index)
{
    const Reader& r = RequestReader;
    const std::string where = "$.changes[" + std::to_string(index) + "]";
    r.object(c, where);
    const std::string& kind = r.text(r.member(c, where, "kind"), where + ".kind");
    ChangeLog::Change change;
    if (kind == "insert") {
        change.kind = ChangeLog::Change::Kind::Insert;
        r.onlyMembers(c, where, {"kind", "values"});
    } else if (kind == "update") {
        change.kind = ChangeLog::Change::Kind::Update;
        r.onlyMembers(c, where, {"kind", "id", "values"});
        change.id = r.integer(r.member(c, where, "id"), where + ".id");
    } else {
        // refuse does not return, so a change with an unrecognised kind is never handed back.
        r.refuse(where + ".kind", "必须是 \"insert\" 或 \"update\"");
    }

    // An empty values object passes and gives a change with no values.
    const json& values = r.object(r.member(c, where, "values"), where + ".values");
    std::set<std::string> seen;
    change.values.reserve(values.size());
    for (const auto& [name, value] : values.items()) {
        const std::string at = valuePath(index, name);
        // The duplicate check runs before the type checks, so a repeated name is reported even
        // when its value is also wrong.
        r.oneOf(seen, name, at);
        if (value.is_null())
            change.values.emplace_back(name, std::nullopt);
        else if (!value.is_string())
            r.refuse(at, "必须是字符串或 null");
        // Text columns hold no NUL, on either of the server's databases.
        else if (value.get_ref<const std::string&>().find('\0') != std::string::npos)
            r.refuse(at, "不能含有 NUL 字符");
        else
            change.values.emplace_back(name, value.get<std::string>());
    }
    return change;
}

// A row field may be null, text or a whole number; booleans, floats, arrays and objects are
// refused. Names are kept as sent; only the uniqueness check folds them.
ApplyAnswer::Row decodeRow(const json& row, const std::string& where)
{
    const Reader& r = AnswerReader;
    r.object(row, where);
    ApplyAnswer::Row out;
    out.reserve(row.size());
    std::set<std::string> seen;
    for (const auto& [name, value] : row.items()) {
        const std::string at = where + "." + shortName(name);
        r.oneOf(seen, name, at);
        if (value.is_null())
            out.emplace_back(name, std::monostate());
        else if (value.is_string())
            out.emplace_back(name, value.get<std::string>());
        else if (value.is_number_integer())
            out.emplace_back(name, r.integer(value, at));
        else
            r.refuse(at, "必须是字符串、整数或 null");
    }
    return out;
}

// status decides the allowed members: applied needs row, failed needs reason, and skipped takes
// nothing else.
ApplyAnswer::Result decodeResult(const json& result, std::size_t index)
{
    const Reader& r = AnswerReader;
    const std::string where = "$.results[" + std::to_string(index) + "]";
    r.object(result, where);
    const std::string& status = r.text(r.member(result, where, "status"), where + ".status");
    ApplyAnswer::Result out;
    if (status == "applied") {
        out.status = ApplyAnswer::Result::Status::Applied;
        r.onlyMembers(result, where, {"status", "row"});
        out.row = decodeRow(r.member(result, where, "row"), where + ".row");
    } else if (status == "failed") {
        out.status = ApplyAnswer::Result::Status::Failed;
        r.onlyMembers(result, where, {"status", "reason"});
        out.reason = r.text(r.member(result, where, "reason"), where + ".reason");
    } else if (status == "skipped") {
        out.status = ApplyAnswer::Result::Status::Skipped;
        r.onlyMembers(result, where, {"status"});
    } else {
        r.refuse(where + ".status", "必须是 \"applied\"、\"failed\" 或 \"skipped\"");
    }
    return out;
}

json valueToJson(const ApplyAnswer::Value& value)
{
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return *number;
    // monostate, the null field, becomes JSON null.
    return nullptr;
}

// Text that is not UTF-8 cannot come from the client's or the server's strings; should it
// anyway, it goes out replaced rather than ending the exchange.
std::string dump(const json& doc)
{
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}
} // namespace

std::string ChangeLogCodec::encode(const ChangeLog& log)
{
    json changes = json::array();
    for (const ChangeLog::Change& change : log.changes) {
        json values = json::object();
        for (const auto& [name, value] : change.values)
            values[name] = value ? json(*value) : json();
        json c = {{"kind", change.kind == ChangeLog::Change::Kind::Insert ? "insert" : "update"},
                  {"values", std::move(values)}};
        // id is written only for updates, matching decodeChange, which refuses id on an insert.
        if (change.kind == ChangeLog::Change::Kind::Update)
            c["id"] = change.id;
        changes.push_back(std::move(c));
    }
    return dump({{"maxErrors", log.maxErrors}, {"changes", std::move(changes)}});
}

ChangeLog ChangeLogCodec::decodeChangeLog(std::string_view body)
{
    const Reader& r = RequestReader;
    const json doc = r.parse(body);
    const auto [maxErrors, changes] = r.top(doc, "maxErrors", "changes");
    // -1 means no limit. The range check comes before the int cast, so -2 or 2147483648 is refused
    // rather than truncated.
    if (maxErrors < -1 || maxErrors > std::numeric_limits<int>::max())
        r.refuse("$.maxErrors", "必须是 -1 或非负整数");

    ChangeLog log;
    log.maxErrors = int(maxErrors);
    log.changes.reserve(changes.size());
    // The index goes into every refusal path of that change.
    for (std::size_t i = 0; i < changes.size(); ++i)
        log.changes.push_back(decodeChange(changes[i], i));
    return log;
}

json ChangeLogCodec::rowToJson(const ApplyAnswer::Row& row)
{
    json out = json::object();
    for (const auto& [name, value] : row)
        out[name] = valueToJson(value);
    return out;
}

// errorCount is written as given, not recounted. decodeAnswer refuses it unless it equals the
// number of failed results, so the sender must keep them equal.
std::string ChangeLogCodec::encode(const ApplyAnswer& answer)
{
    json results = json::array();
    for (const ApplyAnswer::Result& r : answer.results) {
        switch (r.status) {
        case ApplyAnswer::Result::Status::Applied:
            results.push_back({{"status", "applied"}, {"row", rowToJson(r.row)}});
            break;
        case ApplyAnswer::Result::Status::Failed:
            results.push_back({{"status", "failed"}, {"reason", r.reason}});
            break;
        case ApplyAnswer::Result::Status::Skipped:
            results.push_back({{"status", "skipped"}});
            break;
        }
    }
    return dump({{"errorCount", answer.errorCount}, {"results", std::move(results)}});
}

ApplyAnswer ChangeLogCodec::decodeAnswer(std::string_view body)
{
    const Reader& r = AnswerReader;
    const json doc = r.parse(body);
    const auto [errorCount, results] = r.top(doc, "errorCount", "results");

    ApplyAnswer answer;
    answer.results.reserve(results.size());
    std::int64_t failed = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        answer.results.push_back(decodeResult(results[i], i));
        // The bool comparison adds 0 or 1.
        failed += answer.results.back().status == ApplyAnswer::Result::Status::Failed;
    }
    // For example, errorCount 1 with no failed result is refused. An accepted count is at most the
    // number of results, so the int cast below keeps its value.
    if (errorCount != failed)
        r.refuse("$.errorCount", "与失败的结果数不符");
    answer.errorCount = int(errorCount);
    return answer;
}

ChangeLogFormatError ChangeLogCodec::fieldRefused(std::size_t change, std::string_view name,
                                                  std::string_view why)
{
    // The receiver throws this, so its refusal reads like the decoder's own for the same field.
    return RequestReader.refusal(valuePath(change, name), why);
}

} // namespace wire
