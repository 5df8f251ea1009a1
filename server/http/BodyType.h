#pragma once

#include <string_view>

// What a route takes as its request body; any other Content-Type is refused with 415 before the
// body is read.
enum class BodyType
{
    None,
    Json,           // application/json
    FormUrlEncoded, // application/x-www-form-urlencoded
    Multipart,      // multipart/form-data
};

// The media type a body of that type carries; empty for None.
inline std::string_view mediaTypeOf(BodyType type)
{
    switch (type) {
    case BodyType::None:
        return {};
    case BodyType::Json:
        return "application/json";
    case BodyType::FormUrlEncoded:
        return "application/x-www-form-urlencoded";
    case BodyType::Multipart:
        return "multipart/form-data";
    }
    return {};
}
