/*
 * Reads the first worksheet of an XLSX package as rows of text cells, streaming each part's XML.
 * Workbook::read follows the package relationships to the workbook part and takes its first
 * <sheet>. It finds that sheet's part through the workbook's .rels, then loads the shared strings
 * before the sheet, since string cells hold only an index into them. Every XML token passes
 * through next(), which refuses a DTD and turns reader errors into refusals naming the part and
 * line. Each row goes to the visitor once its end is read, so memory holds one row plus the string
 * table.
 */
#include "server/staff/XlsxReader.h"

#include "server/staff/InputErrors.h"

#include <QHash>
#include <QLocale>
#include <QXmlStreamReader>

#include <cmath>
#include <string>
#include <vector>

namespace {
constexpr int MaxRows = 1048576;  // what a worksheet holds
constexpr int MaxColumns = 16384; // A to XFD

// The texts of the shared-strings table, in one buffer of UTF-16 with their offsets.
class SharedStrings
{
public:
    // All items share one buffer, and m_ends[i] is where item i ends: adding "ab", "" and "xyz"
    // gives "abxyz" with ends {2, 2, 5}.
    void add(const QString& text)
    {
        m_text += text;
        m_ends.push_back(m_text.size());
    }
    qsizetype size() const { return qsizetype(m_ends.size()); }
    // The caller checks that i is below size(). With ends {2, 2, 5}, at(2) starts at 2 and takes 3
    // units, giving "xyz"; at(1) is empty.
    QString at(qsizetype i) const
    {
        const qsizetype begin = i == 0 ? 0 : m_ends[std::size_t(i - 1)];
        return m_text.sliced(begin, m_ends[std::size_t(i)] - begin);
    }

private:
    QString m_text;
    std::vector<qsizetype> m_ends;
};

class Workbook
{
public:
    Workbook(QByteArrayView data, const QString& fileName, const ZipArchive::Limits& limits)
        : m_zip(data, fileName, limits), m_fileName(fileName)
    {
    }

    QString read(const XlsxReader::Visit& visit);

private:
    struct Relationship
    {
        QString type;
        QString target;
    };

    [[noreturn]] void fail(int row, const QString& why) const { InputErrors::fail(m_fileName, row, why); }
    // The XML reader's error, or its device's, as a refusal.
    [[noreturn]] void broken(const QXmlStreamReader& xml, const ZipArchive::Entry& entry, const QString& part,
                             int row = 0) const;
    // The next token; a DTD is refused (no workbook part has one, and its entities could expand).
    QXmlStreamReader::TokenType next(QXmlStreamReader& xml, const ZipArchive::Entry& entry,
                                     const QString& part) const;
    // The next child element of `element`, whose start was read last or whose children are being
    // read; false at its end.
    bool nextChild(QXmlStreamReader& xml, const ZipArchive::Entry& entry, const QString& part,
                   QLatin1StringView element, int row) const;
    // Every <Relationship> of a .rels part, by Id; none when the part is missing.
    QHash<QString, Relationship> relationships(const QString& part);
    // The concatenated <t> of a shared or inline string, without phonetic runs (<rPh>).
    QString stringItem(QXmlStreamReader& xml, const ZipArchive::Entry& entry, const QString& part) const;
    void readSharedStrings(const QString& part);
    void readSheet(const QString& part, const XlsxReader::Visit& visit);
    void readRow(QXmlStreamReader& xml, const ZipArchive::Entry& entry, const QString& part, int row,
                 const XlsxReader::Visit& visit);

    ZipArchive m_zip;
    QString m_fileName;
    SharedStrings m_strings;
};

// "xl/worksheets/sheet1.xml" from the part "xl/workbook.xml" and its target "worksheets/sheet1.xml"
// (or "/xl/worksheets/sheet1.xml", "../x.xml").
QString resolve(const QString& fromPart, const QString& target)
{
    // An absolute target starts at the package root, a relative one in the folder of fromPart,
    // whose file name is dropped. With an empty fromPart, the split gives one empty step, which is
    // dropped, so the path starts at the root.
    QStringList path;
    if (!target.startsWith(QLatin1Char('/'))) {
        path = fromPart.split(QLatin1Char('/'));
        path.removeLast();
    }
    for (const QString& step : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // A ".." above the root is dropped rather than refused: "../x.xml" from "xl/workbook.xml"
        // gives "x.xml".
        if (step == QLatin1String("..")) {
            if (!path.isEmpty())
                path.removeLast();
        } else if (step != QLatin1String(".")) {
            path.append(step);
        }
    }
    return path.join(QLatin1Char('/'));
}

// The .rels part of a part: "xl/_rels/workbook.xml.rels" for "xl/workbook.xml".
QString relationshipsOf(const QString& part)
{
    // With no slash, slash is -1, so the result is "_rels/" + part + ".rels".
    const qsizetype slash = part.lastIndexOf(QLatin1Char('/'));
    return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

bool typeIs(const QString& type, QLatin1StringView last)
{
    // Transitional and strict OOXML name the same types under different roots.
    return type.endsWith(QLatin1Char('/') + last);
}

// The relationship id attribute (r:id), in whichever relationships namespace.
QString relationshipId(const QXmlStreamAttributes& attributes)
{
    // Matches on the local name and the namespace ending, so any prefix, and either the
    // transitional or the strict namespace, is accepted; the result is empty when no such
    // attribute exists.
    for (const QXmlStreamAttribute& a : attributes) {
        if (a.name() == QLatin1String("id") && a.namespaceUri().endsWith(QLatin1String("/relationships")))
            return a.value().toString();
    }
    return {};
}

// "AB12" → 28 (from 1); 0 when it names no column.
int columnOf(QStringView reference)
{
    // The letters count in base 26 with A as 1: in "AB12", A gives 1 and B gives 1 × 26 + 2 = 28,
    // and the scan stops at '1'. Checking inside the loop stops a long run of letters before it
    // overflows.
    int column = 0;
    qsizetype i = 0;
    for (; i < reference.size() && reference[i].isUpper() && reference[i].unicode() < 0x80; ++i) {
        column = column * 26 + (reference[i].unicode() - 'A' + 1);
        if (column > MaxColumns)
            return 0;
    }
    // A reference needs at least one letter and something after the letters, so "12", "AB" and
    // lowercase "ab1" all give 0.
    return i > 0 && i < reference.size() ? column : 0;
}
} // namespace

void Workbook::broken(const QXmlStreamReader& xml, const ZipArchive::Entry& entry, const QString& part,
                      int row) const
{
    // A size-limit or decompression failure reaches the XML reader only as a failed device read,
    // so the entry's own reason is raised first, in place of the XML error.
    entry.throwIfFailed();
    // Qt's own description is English: the part and the line of its XML say where.
    fail(row,
         QStringLiteral("XLSX 文件中的 %1 已损坏（其 XML 第 %2 行有误）").arg(part).arg(xml.lineNumber()));
}

QXmlStreamReader::TokenType Workbook::next(QXmlStreamReader& xml, const ZipArchive::Entry& entry,
                                           const QString& part) const
{
    // Every loop over a part reads through here, so a DTD is refused before anything it declares
    // is used.
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::DTD)
        fail(0, QStringLiteral("XLSX 文件中的 %1 带有文档类型定义（DTD），工作簿不会有：没有读取").arg(part));
    if (token == QXmlStreamReader::Invalid)
        broken(xml, entry, part);
    return token;
}

bool Workbook::nextChild(QXmlStreamReader& xml, const ZipArchive::Entry& entry, const QString& part,
                         QLatin1StringView element, int row) const
{
    // Text, comments and end tags of other elements are passed over. The caller must consume or
    // skip each child it is given, or that child's own children would be returned next. Reaching
    // the end of the document first means the part was cut short.
    while (true) {
        const QXmlStreamReader::TokenType token = next(xml, entry, part);
        if (token == QXmlStreamReader::EndDocument)
            broken(xml, entry, part, row);
        if (token == QXmlStreamReader::EndElement && xml.name() == element)
            return false;
        if (token == QXmlStreamReader::StartElement)
            return true;
    }
}

QHash<QString, Workbook::Relationship> Workbook::relationships(const QString& part)
{
    QHash<QString, Relationship> found;
    // With no such part there are no relationships; read() then keeps its default workbook path.
    if (!m_zip.contains(part))
        return found;
    const auto entry = m_zip.open(part);
    QXmlStreamReader xml(entry.get());
    while (next(xml, *entry, part) != QXmlStreamReader::EndDocument) {
        if (xml.isStartElement() && xml.name() == QLatin1String("Relationship")) {
            const QXmlStreamAttributes a = xml.attributes();
            // An external target (a link to another file) is no part of this one.
            if (a.value(QLatin1String("TargetMode")) == QLatin1String("External"))
                continue;
            // When an Id appears twice, the later relationship replaces the earlier one.
            found.insert(
                a.value(QLatin1String("Id")).toString(),
                {a.value(QLatin1String("Type")).toString(), a.value(QLatin1String("Target")).toString()});
        }
    }
    return found;
}

QString Workbook::stringItem(QXmlStreamReader& xml, const ZipArchive::Entry& entry, const QString& part) const
{
    // Called just after the <si> or <is> start tag was read, hence a depth of 1. Text runs
    // <r><t>A</t></r><r><t>B</t></r> join to "AB"; a <t> inside <rPh> is read but dropped.
    QString text;
    int depth = 1;
    bool phonetic = false;
    while (depth > 0) {
        const QXmlStreamReader::TokenType token = next(xml, entry, part);
        if (token == QXmlStreamReader::EndDocument)
            broken(xml, entry, part);
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (xml.name() == QLatin1String("rPh")) {
                phonetic = true;
            } else if (xml.name() == QLatin1String("t")) {
                const QString t = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                if (xml.hasError())
                    broken(xml, entry, part);
                if (!phonetic)
                    text += t;
                // readElementText consumed the </t> as well, so the depth that its start tag added
                // is taken back here.
                --depth;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (xml.name() == QLatin1String("rPh"))
                phonetic = false;
        }
    }
    return text;
}

void Workbook::readSharedStrings(const QString& part)
{
    const auto entry = m_zip.open(part);
    QXmlStreamReader xml(entry.get());
    // Items are added in document order, so an index in a cell is the item's position here.
    while (next(xml, *entry, part) != QXmlStreamReader::EndDocument) {
        if (xml.isStartElement() && xml.name() == QLatin1String("si"))
            m_strings.add(stringItem(xml, *entry, part));
    }
}

void Workbook::readRow(QXmlStreamReader& xml, const ZipArchive::Entry& entry, const QString& part, int row,
                       const XlsxReader::Visit& visit)
{
    // The row carries its number in the sheet, not a count of the rows visited.
    TableRecord record;
    record.line = row;
    int column = 0;
    while (nextChild(xml, entry, part, QLatin1StringView("row"), row)) {
        if (xml.name() != QLatin1String("c")) {
            xml.skipCurrentElement();
            continue;
        }
        const QXmlStreamAttributes a = xml.attributes();
        const QStringView reference = a.value(QLatin1String("r"));
        // A cell without a reference follows the previous cell; the first such cell in a row is
        // column 1.
        if (reference.isEmpty()) {
            ++column;
        } else {
            column = columnOf(reference);
            if (column == 0)
                fail(row,
                     QStringLiteral("XLSX 文件中的单元格位置“%1”无效").arg(reference.left(16).toString()));
        }
        // Only a reference-less cell can get here past MaxColumns, since columnOf already returns
        // 0 beyond it.
        if (column > MaxColumns)
            fail(row, QStringLiteral("XLSX 文件中的单元格超出了工作表的范围"));
        const QString type = a.value(QLatin1String("t")).toString();
        QString value;
        bool inlineText = false;
        // A formula (<f>) is skipped, so its cached result in <v> is the text taken.
        while (nextChild(xml, entry, part, QLatin1StringView("c"), row)) {
            if (xml.name() == QLatin1String("v")) {
                value = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                if (xml.hasError())
                    broken(xml, entry, part, row);
            } else if (xml.name() == QLatin1String("is")) {
                value = stringItem(xml, entry, part);
                inlineText = true;
            } else {
                xml.skipCurrentElement();
            }
        }
        // A shared-string index outside the loaded table is refused; with no shared-strings part,
        // the table is empty and so is every index.
        if (type == QLatin1String("s") && !inlineText) {
            bool ok = false;
            const qsizetype index = value.trimmed().toLongLong(&ok);
            if (!ok || index < 0 || index >= m_strings.size())
                fail(row,
                     QStringLiteral("XLSX 文件中的共享字符串 %1 不存在：文件已损坏").arg(value.left(16)));
            value = m_strings.at(index);
        } else if (type == QLatin1String("b")) {
            value = value.trimmed() == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        } else if ((type.isEmpty() || type == QLatin1String("n")) && !inlineText) {
            value = XlsxReader::numberText(value.trimmed());
        }
        // Empty cells are not stored, so a row ends at its last non-empty column.
        if (value.isEmpty())
            continue;
        // Gaps are padded with empty cells: values in A and C give cells {A, "", C}. A cell whose
        // column is earlier than one already stored overwrites its slot instead.
        while (record.cells.size() < column - 1)
            record.cells.append(QString());
        if (record.cells.size() == column - 1)
            record.cells.append(value);
        else
            record.cells[column - 1] = value; // the same cell twice: the last one counts
    }
    // A row whose cells are all empty is never visited.
    if (!record.cells.isEmpty())
        visit(record);
}

void Workbook::readSheet(const QString& part, const XlsxReader::Visit& visit)
{
    const auto entry = m_zip.open(part);
    QXmlStreamReader xml(entry.get());
    int row = 0;
    while (next(xml, *entry, part) != QXmlStreamReader::EndDocument) {
        if (!xml.isStartElement() || xml.name() != QLatin1String("row"))
            continue;
        const QStringView number = xml.attributes().value(QLatin1String("r"));
        // A row without an r attribute is numbered one past the previous row. toInt fails on
        // overflow, so a huge number is refused rather than wrapped.
        if (number.isEmpty()) {
            ++row;
        } else {
            bool ok = false;
            row = number.toInt(&ok);
            if (!ok || row < 1)
                fail(0, QStringLiteral("XLSX 文件中的行号“%1”无效").arg(number.left(16).toString()));
        }
        if (row > MaxRows)
            fail(0, QStringLiteral("XLSX 文件中的行超出了工作表的范围"));
        // readRow leaves the reader at </row>, so this loop resumes after the row.
        readRow(xml, *entry, part, row, visit);
    }
}

QString Workbook::read(const XlsxReader::Visit& visit)
{
    // The package's relationships name the workbook part; "xl/workbook.xml" is where every
    // program puts it.
    QString workbookPart = QStringLiteral("xl/workbook.xml");
    // When several officeDocument relationships exist, the last one read wins; the target resolves
    // from the package root.
    for (const Relationship& r : relationships(QStringLiteral("_rels/.rels"))) {
        if (typeIs(r.type, QLatin1StringView("officeDocument")))
            workbookPart = resolve(QString(), r.target);
    }
    QString sheetName;
    QString sheetId;
    bool found = false;
    {
        const auto entry = m_zip.open(workbookPart);
        QXmlStreamReader xml(entry.get());
        // Only the first <sheet> is read: it is the first sheet in the workbook's order.
        while (!found && next(xml, *entry, workbookPart) != QXmlStreamReader::EndDocument) {
            if (xml.isStartElement() && xml.name() == QLatin1String("sheet")) {
                found = true;
                sheetName = xml.attributes().value(QLatin1String("name")).toString();
                sheetId = relationshipId(xml.attributes());
            }
        }
    }
    if (!found)
        fail(0, QStringLiteral("XLSX 工作簿中没有工作表"));
    if (sheetName.isEmpty())
        sheetName = QStringLiteral("Sheet1");
    const QHash<QString, Relationship> related = relationships(relationshipsOf(workbookPart));
    const auto sheet = related.constFind(sheetId);
    // An empty or unknown id fails here, as does a chartsheet, whose relationship type does not
    // end in "/worksheet".
    if (sheet == related.constEnd() || !typeIs(sheet->type, QLatin1StringView("worksheet")))
        fail(0, QStringLiteral(
                    "XLSX 工作簿的第一个工作表“%1”不是普通的工作表（可能是图表）：请把数据放在第一个工作表中")
                    .arg(sheetName));
    // Only the first shared-strings relationship is loaded, and it must be loaded before
    // readSheet, whose cells look strings up in it.
    for (const Relationship& r : related) {
        if (typeIs(r.type, QLatin1StringView("sharedStrings"))) {
            readSharedStrings(resolve(workbookPart, r.target));
            break;
        }
    }
    readSheet(resolve(workbookPart, sheet->target), visit);
    return sheetName;
}

QString XlsxReader::read(QByteArrayView data, const QString& fileName, const Visit& visit,
                         const ZipArchive::Limits& limits)
{
    Workbook workbook(data, fileName, limits);
    return workbook.read(visit);
}

QString XlsxReader::numberText(const QString& stored)
{
    // An all-digit value is returned verbatim, so "00123" and digit strings too long for a double
    // keep every digit.
    bool digitsOnly = !stored.isEmpty();
    for (const QChar c : stored)
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (digitsOnly)
        return stored;
    bool ok = false;
    const double value = stored.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return stored;
    // Whole numbers as their digits, as far as a double holds them exactly.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    // Other values take their shortest round-trip form: "0.1" stays "0.1", and 1e20 gives "1e+20".
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}
