#include "server/staff/TableFile.h"

#include "server/staff/CsvReader.h"
#include "server/staff/InputErrors.h"
#include "server/staff/TextEncoding.h"
#include "server/staff/XlsxReader.h"

#include <QByteArrayView>

namespace {
// The signatures of a zip archive (a local file header; an empty archive's end record) and of an
// OLE2 compound file.
constexpr QByteArrayView ZipStart("PK\x03\x04");
constexpr QByteArrayView EmptyZip("PK\x05\x06");
constexpr QByteArrayView Ole2Start("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
} // namespace

void TableFile::read(const QByteArray& data, const QString& fileName, const Visit& visit, Format& format)
{
    const QByteArrayView in(data);
    if (in.startsWith(Ole2Start))
        InputErrors::fail(fileName, 0,
                          QStringLiteral("这是旧版 Excel 工作簿（.xls）或加了密码的工作簿，无法读取："
                                         "请另存为 .xlsx 或 CSV"));
    if (in.startsWith(ZipStart) || in.startsWith(EmptyZip)) {
        format.sheet = XlsxReader::read(in, fileName, visit);
        return;
    }
    CsvReader csv(fileName, visit);
    TextEncoding::decode(
        data, fileName, [&csv](QByteArrayView utf8) { csv.feed(utf8); }, &format.encoding);
    csv.finish();
}
