#pragma once

#include <QString>

#include <initializer_list>
#include <string>
#include <string_view>

// The one way a value reaches a page: escaped for text and for quoted attribute values alike.
// Every page of the web front is built from the program's own markup (literals) and values
// passed through escape() or format(), never by pasting a value into markup.
namespace Html {

std::string escape(std::string_view utf8);
std::string escape(const QString& text);

// `markup` is the program's own; each %1 to %9 is replaced by that argument, escaped. "%%" is a
// percent sign.
std::string format(std::string_view markup, std::initializer_list<std::string_view> values);

} // namespace Html
