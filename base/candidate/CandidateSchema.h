#pragma once

#include "base/wire/FieldDescriptor.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>

// The candidate table as the provider delivers it: positions, names, Chinese labels, widths, types
// and who may write each column. The client addresses fields by these positions, so the order is
// fixed; the staff console and the server name and label the columns from here.
namespace CandidateSchema {

enum Field
{
    Id,
    KH,
    Sfz,
    StudentName,
    School,
    Tel,
    Addr,
    Zhuanye,
    Ceshih,
    Sex,
    Kc,
    Zkcj,
    Ceshihege,
    Photo,
    FieldCount
};

enum class Owner
{
    Server,
    Registration,
    ScoreEntry
};

struct Column
{
    std::string_view name;
    wire::FieldType type;
    int size; // characters; 0: no width of its own
    Owner owner;
    std::string_view label; // what a candidate calls it, for refusal reasons and headings
};

inline constexpr Column ColumnTable[FieldCount] = {
    {"id", wire::FieldType::Integer, 0, Owner::Server, "记录编号"},
    {"KH", wire::FieldType::String, 12, Owner::Registration, "中考准考证号"},
    {"sfz", wire::FieldType::String, 18, Owner::Registration, "身份证号"},
    {"studentname", wire::FieldType::String, 0, Owner::Registration, "姓名"},
    {"school", wire::FieldType::String, 0, Owner::Registration, "毕业学校"},
    {"tel", wire::FieldType::String, 0, Owner::Registration, "联系电话"},
    {"addr", wire::FieldType::String, 0, Owner::Registration, "家庭住址"},
    {"zhuanye", wire::FieldType::String, 0, Owner::Registration, "测试专业"},
    {"ceshih", wire::FieldType::String, 0, Owner::Server, "专业测试准考证号"},
    {"sex", wire::FieldType::String, 0, Owner::Server, "性别"},
    {"kc", wire::FieldType::String, 0, Owner::Server, "考场"},
    {"zkcj", wire::FieldType::String, 0, Owner::ScoreEntry, "中考成绩"},
    {"ceshihege", wire::FieldType::String, 0, Owner::Server, "专业测试结果"},
    {"photo", wire::FieldType::Graphic, 0, Owner::Server, "照片"},
};

// The two numbers a registration's entries hold at their full width.
inline constexpr int ExamNumberWidth = ColumnTable[KH].size;
inline constexpr int IdentityNumberWidth = ColumnTable[Sfz].size;

const Column& column(int field);
QString columnName(int field);
QString columnLabel(int field);
// Matches without regard to ASCII case, as the client does.
std::optional<int> fieldByName(std::string_view name);
// The descriptors in provider order; `required` marks the given fields (KH always).
wire::FieldList descriptors(const std::array<bool, FieldCount>& required);

} // namespace CandidateSchema
