#pragma once

#include <string>
#include <string_view>

// The Content-Disposition of a download (RFC 6266): the file name as RFC 5987's UTF-8 filename*,
// which browsers take, and an ASCII filename for those that do not.
namespace ContentDisposition {

// `fallback` is used with anything but printable ASCII other than '"' and '\' made '_'.
std::string attachment(std::string_view utf8Name, std::string_view fallback);

} // namespace ContentDisposition
