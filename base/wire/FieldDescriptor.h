#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wire {

enum class FieldType
{
    Integer,
    String,
    Graphic
};

std::string_view fieldTypeName(FieldType type);
// Returns false for an unknown name.
bool parseFieldType(std::string_view name, FieldType& type);

struct FieldDescriptor
{
    std::string name;
    FieldType type = FieldType::String;
    int size = 0;          // characters for strings; 0 when unbounded
    bool required = false; // a posted row must give it a non-empty value

    bool operator==(const FieldDescriptor&) const = default;
};

using FieldList = std::vector<FieldDescriptor>;

} // namespace wire
