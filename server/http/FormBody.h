#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

// An application/x-www-form-urlencoded body (the WHATWG URL standard's form encoding), read
// strictly: every name at most once, every name and value valid UTF-8 after decoding, a bounded
// number of fields. What a browser sends from a plain form passes; anything else is refused.
class FormBody
{
public:
    class FormatError : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    static constexpr std::size_t MaxFields = 64;

    // Throws FormatError.
    static FormBody parse(std::string_view body);

    bool has(std::string_view name) const { return m_fields.find(name) != m_fields.end(); }
    // The field's value; empty when absent.
    std::string value(std::string_view name) const;
    const std::map<std::string, std::string, std::less<>>& fields() const { return m_fields; }

private:
    std::map<std::string, std::string, std::less<>> m_fields;
};
