#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

// A multipart/form-data body (RFC 7578) as a browser sends a form with a file: text fields and
// files by name, each name at most once, read strictly. Only what a plain HTML form makes passes:
// a boundary in the Content-Type, parts with a form-data disposition, nothing but CRLF framing.
class MultipartBody
{
public:
    class FormatError : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    struct File
    {
        std::string fileName;    // as the browser named it; never used as a path
        std::string contentType; // as the browser says; the content decides what it is
        std::string bytes;
    };

    static constexpr std::size_t MaxParts = 16;
    static constexpr std::size_t MaxFieldBytes = 4096;

    // `contentType` is the request's Content-Type header. Throws FormatError.
    static MultipartBody parse(std::string_view body, std::string_view contentType);

    const std::map<std::string, std::string, std::less<>>& fields() const { return m_fields; }
    // A file part; nothing when there is none of that name (or the browser sent it empty).
    const File* file(std::string_view name) const;

private:
    std::map<std::string, std::string, std::less<>> m_fields;
    std::map<std::string, File, std::less<>> m_files;
};
