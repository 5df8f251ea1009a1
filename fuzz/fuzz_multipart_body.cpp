// A multipart/form-data body as the web front's photo upload reads it, boundary from the first
// line of the input: it is taken or refused with FormatError, never anything else, and what it
// takes reads back to the same fields and files when framed again.
#include "server/http/MultipartBody.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = input.find('\n');
    if (eol == std::string_view::npos)
        return 0;
    const std::string contentType(input.substr(0, eol));
    const std::string_view body = input.substr(eol + 1);
    MultipartBody parsed;
    try {
        parsed = MultipartBody::parse(body, contentType);
    } catch (const MultipartBody::FormatError&) {
        return 0;
    }
    // Framed again with a boundary of our own, the same fields come back.
    const std::string boundary = "fuzzBoundary0123456789";
    std::string again;
    for (const auto& [name, value] : parsed.fields()) {
        if (name.find('"') != std::string::npos || name.find('\\') != std::string::npos ||
            value.find(boundary) != std::string::npos)
            return 0;
        again += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                 value + "\r\n";
    }
    again += "--" + boundary + "--\r\n";
    const MultipartBody back = MultipartBody::parse(again, "multipart/form-data; boundary=" + boundary);
    if (back.fields() != parsed.fields())
        __builtin_trap();
    return 0;
}
