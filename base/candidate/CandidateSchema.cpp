#include "base/candidate/CandidateSchema.h"

namespace CandidateSchema {

namespace {
using wire::FieldType;
constexpr Column Columns[FieldCount] = {
    {"id", FieldType::Integer, 0, Owner::Server, "记录编号"},
    {"KH", FieldType::String, 12, Owner::Registration, "中考准考证号"},
    {"sfz", FieldType::String, 18, Owner::Registration, "身份证号"},
    {"studentname", FieldType::String, 0, Owner::Registration, "姓名"},
    {"school", FieldType::String, 0, Owner::Registration, "毕业学校"},
    {"tel", FieldType::String, 0, Owner::Registration, "联系电话"},
    {"addr", FieldType::String, 0, Owner::Registration, "家庭住址"},
    {"zhuanye", FieldType::String, 0, Owner::Registration, "测试专业"},
    {"ceshih", FieldType::String, 0, Owner::Server, "专业测试准考证号"},
    {"sex", FieldType::String, 0, Owner::Server, "性别"},
    {"kc", FieldType::String, 0, Owner::Server, "考场"},
    {"zkcj", FieldType::String, 0, Owner::ScoreEntry, "中考成绩"},
    {"ceshihege", FieldType::String, 0, Owner::Server, "专业测试结果"},
    {"photo", FieldType::Graphic, 0, Owner::Server, "照片"},
};

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
} // namespace

const Column& column(int field)
{
    return Columns[field];
}

std::optional<int> fieldByName(std::string_view name)
{
    for (int i = 0; i < FieldCount; ++i) {
        const std::string_view n = Columns[i].name;
        if (n.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t k = 0; k < n.size() && same; ++k)
            same = lower(n[k]) == lower(name[k]);
        if (same)
            return i;
    }
    return std::nullopt;
}

wire::FieldList descriptors(const std::array<bool, FieldCount>& required)
{
    wire::FieldList fields;
    fields.reserve(FieldCount);
    for (int i = 0; i < FieldCount; ++i) {
        const Column& c = Columns[i];
        fields.push_back({std::string(c.name), c.type, c.size, required[i] || i == KH});
    }
    return fields;
}

} // namespace CandidateSchema
