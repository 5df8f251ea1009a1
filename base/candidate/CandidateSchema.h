#pragma once

#include "base/wire/FieldDescriptor.h"

#include <array>
#include <optional>
#include <string_view>

// The candidate table as the provider delivers it: positions, names, types and who may
// write each column. The client addresses fields by these positions, so the order is fixed.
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
    int size;
    Owner owner;
    std::string_view label; // what a candidate calls it, for refusal reasons
};

const Column& column(int field);
// Matches without regard to ASCII case, as the client does.
std::optional<int> fieldByName(std::string_view name);
// The descriptors in provider order; `required` marks the given fields (KH always).
wire::FieldList descriptors(const std::array<bool, FieldCount>& required);

inline constexpr std::string_view PassedVerdict = "合格";

} // namespace CandidateSchema
