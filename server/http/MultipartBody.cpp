/*
 * Parses a multipart/form-data body held whole in memory into text fields and files, keyed by
 * field name. The Content-Type must name that media type and a boundary of 1 to 70 bytes, and the
 * body must start with the delimiter. Each part then needs a CRLF, its headers, a blank line and
 * its data, which ends where CRLF plus the delimiter next appears. Any departure throws
 * FormatError. For boundary XY, "--XY\r\nContent-Disposition: form-data;
 * name=\"a\"\r\n\r\nhi\r\n--XY--" yields field a = "hi".
 */
#include "server/http/MultipartBody.h"

#include "server/http/HttpText.h"

#include <QString>

#include <algorithm>
#include <cctype>

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The value of `name` among a header's ;-separated parameters (quoted or token); false when absent.
bool parameter(std::string_view header, std::string_view name, std::string& value)
{
    // Starts at the first ';', so the leading value (form-data, or the media type) is never taken
    // as a parameter.
    std::size_t i = header.find(';');
    while (i != std::string_view::npos && i < header.size()) {
        ++i; // past ';'
        while (i < header.size() && (header[i] == ' ' || header[i] == '\t'))
            ++i;
        const std::size_t eq = header.find('=', i);
        if (eq == std::string_view::npos)
            return false;
        // Keys are lower-cased but name is compared as given, so the calls here pass it in lower
        // case; the first matching key wins.
        const std::string key = lower(HttpText::trimmed(header.substr(i, eq - i)));
        std::string parsed;
        i = eq + 1;
        // A quoted value keeps everything up to the closing quote, and a backslash takes the next
        // byte literally: name="a\"b" yields a"b.
        if (i < header.size() && header[i] == '"') {
            for (++i; i < header.size() && header[i] != '"'; ++i) {
                if (header[i] == '\\' && i + 1 < header.size())
                    ++i;
                parsed += header[i];
            }
            if (i >= header.size())
                throw MultipartBody::FormatError("unterminated quoted parameter");
            ++i; // past the closing quote
        } else {
            const std::size_t end = std::min(header.find(';', i), header.size());
            parsed = std::string(HttpText::trimmed(header.substr(i, end - i)));
            i = end;
        }
        if (key == name) {
            value = parsed;
            return true;
        }
        // After either kind of value, this resumes at the next ';'; any text between the value and
        // that ';' is ignored.
        i = header.find(';', i);
    }
    return false;
}

// Round-trips the bytes through QString: invalid sequences become U+FFFD and so change the bytes.
// A real U+FFFD in the input is refused as well.
bool validUtf8(const std::string& s)
{
    const QString decoded = QString::fromUtf8(s);
    return decoded.toUtf8() == QByteArray::fromStdString(s) && !decoded.contains(QChar::ReplacementCharacter);
}

} // namespace

MultipartBody MultipartBody::parse(std::string_view body, std::string_view contentType)
{
    if (lower(HttpText::trimmed(contentType.substr(0, contentType.find(';')))) != "multipart/form-data")
        throw FormatError("not multipart/form-data");
    std::string boundary;
    if (!parameter(contentType, "boundary", boundary) || boundary.empty() || boundary.size() > 70)
        throw FormatError("no boundary");
    const std::string delimiter = "--" + boundary;
    if (body.substr(0, delimiter.size()) != delimiter)
        throw FormatError("body does not start with the boundary");
    MultipartBody out;
    std::size_t pos = delimiter.size();
    std::size_t parts = 0;
    const std::string next = "\r\n" + delimiter;
    while (true) {
        // After each delimiter, "--" marks the close delimiter; anything else must be the CRLF
        // that opens a new part.
        if (body.substr(pos, 2) == "--") {
            // The close delimiter; a browser ends with CRLF, which is all that may follow.
            const std::string_view epilogue = body.substr(pos + 2);
            if (!epilogue.empty() && epilogue != "\r\n")
                throw FormatError("data after the last part");
            return out;
        }
        if (body.substr(pos, 2) != "\r\n")
            throw FormatError("boundary not followed by CRLF");
        pos += 2;
        if (++parts > MaxParts)
            throw FormatError("too many parts");
        const std::size_t headEnd = body.find("\r\n\r\n", pos);
        if (headEnd == std::string_view::npos)
            throw FormatError("part without headers' end");
        std::string disposition;
        std::string type;
        std::string_view head = body.substr(pos, headEnd - pos);
        // Part headers other than Content-Disposition (allowed once), Content-Type (a later one
        // replaces an earlier one) and Content-Transfer-Encoding are refused. Header names compare
        // case-insensitively.
        while (!head.empty()) {
            const std::size_t eol = head.find("\r\n");
            const std::string_view line = head.substr(0, eol);
            head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                throw FormatError("bad part header");
            const std::string name = lower(line.substr(0, colon));
            const std::string_view value = HttpText::trimmed(line.substr(colon + 1));
            if (name == "content-disposition") {
                if (!disposition.empty())
                    throw FormatError("two dispositions");
                disposition = std::string(value);
            } else if (name == "content-type") {
                type = std::string(value);
            } else if (name != "content-transfer-encoding") {
                throw FormatError("unexpected part header");
            }
        }
        // A part without a Content-Disposition fails here too, because its empty value is not
        // form-data.
        if (lower(HttpText::trimmed(std::string_view(disposition).substr(0, disposition.find(';')))) !=
            "form-data")
            throw FormatError("part is not form-data");
        std::string fieldName;
        if (!parameter(disposition, "name", fieldName) || fieldName.empty() || !validUtf8(fieldName))
            throw FormatError("part without a name");
        std::string fileName;
        // The presence of a filename parameter, even an empty one, makes the part a file.
        const bool isFile = parameter(disposition, "filename", fileName);
        const std::size_t dataStart = headEnd + 4;
        const std::size_t dataEnd = body.find(next, dataStart);
        if (dataEnd == std::string_view::npos)
            throw FormatError("part not closed");
        const std::string_view data = body.substr(dataStart, dataEnd - dataStart);
        // A name may appear only once across fields and files together.
        if (out.m_fields.count(fieldName) || out.m_files.count(fieldName))
            throw FormatError("a name twice");
        if (isFile) {
            // A file input left empty is sent as a part with an empty name and no bytes.
            if (!data.empty() || !fileName.empty())
                out.m_files.emplace(fieldName, File{fileName, type, std::string(data)});
        } else {
            // Only text fields are limited in size and checked as UTF-8; file bytes are kept as
            // sent.
            if (data.size() > MaxFieldBytes || !validUtf8(std::string(data)))
                throw FormatError("bad text field");
            out.m_fields.emplace(fieldName, std::string(data));
        }
        // Moves past CRLF and the delimiter, onto either "--" or the next part's CRLF.
        pos = dataEnd + next.size();
    }
}

const MultipartBody::File* MultipartBody::file(std::string_view name) const
{
    // A file that was kept with a filename but no bytes still reads as absent here.
    const auto it = m_files.find(name);
    return it == m_files.end() || it->second.bytes.empty() ? nullptr : &it->second;
}
