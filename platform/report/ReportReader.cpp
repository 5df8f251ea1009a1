/*
 * Parses report XML into pages with a streaming reader and rejects anything it does not expect.
 * Parser walks the root, its page elements and their text, field and picture children in document
 * order. Each element's attributes go into an Attributes object, which rejects unknown names at
 * once and then hands out each value once, typed and range-checked. Every problem is thrown as a
 * ParseError, and read turns it into an Exception that carries the source name and the reader's
 * line at the moment of the throw.
 */
#include "platform/report/ReportReader.h"

#include "base/core/Exception.h"

#include <QMap>
#include <QXmlStreamReader>

#include <cmath>

namespace {

const QString kTemplateRoot = QStringLiteral("report");
const QString kPreparedRoot = QStringLiteral("prepared-report");

// Page and text elements share these font attributes; they are not in the picture list, so a
// picture that names one is rejected.
const QStringList kFontAttributes = {QStringLiteral("font-family"), QStringLiteral("font-size"),
                                     QStringLiteral("font-bold"), QStringLiteral("font-color")};
const QStringList kPageAttributes =
    QStringList{QStringLiteral("name"),         QStringLiteral("paper"),        QStringLiteral("width"),
                QStringLiteral("height"),       QStringLiteral("margin-left"),  QStringLiteral("margin-top"),
                QStringLiteral("margin-right"), QStringLiteral("margin-bottom")} +
    kFontAttributes;
const QStringList kBoxAttributes = {QStringLiteral("name"), QStringLiteral("left"), QStringLiteral("top"),
                                    QStringLiteral("width"), QStringLiteral("height")};
const QStringList kTextAttributes =
    kBoxAttributes + kFontAttributes +
    QStringList{QStringLiteral("parent-font"), QStringLiteral("align"), QStringLiteral("valign"),
                QStringLiteral("wrap"), QStringLiteral("frame")};
const QStringList kPictureAttributes =
    kBoxAttributes + QStringList{QStringLiteral("dataset"), QStringLiteral("field"),
                                 QStringLiteral("scaling"), QStringLiteral("aspect")};

// Only used inside this file; read catches it and adds the source name and the line number.
struct ParseError
{
    QString message;
};

// The attributes of one element; each is taken once, and whatever is left is a mistake.
class Attributes
{
public:
    // A name outside those allowed is reported before anything else: "widht" is more use to
    // the person editing the file than "width is missing".
    Attributes(const QXmlStreamAttributes& attributes, QStringView element, const QStringList& allowed)
    {
        for (const QXmlStreamAttribute& a : attributes) {
            if (!a.namespaceUri().isEmpty())
                continue; // xml:space and the like
            const QString name = a.name().toString();
            if (!allowed.contains(name))
                throw ParseError{QStringLiteral("元素 %1 没有属性 %2").arg(element, name)};
            m_values.insert(name, a.value().toString());
        }
    }

    bool has(const QString& name) const { return m_values.contains(name); }

    // Takes the value out as it reads it, so a second call for the same name gets the fallback.
    QString text(const QString& name, const QString& fallback = {})
    {
        return m_values.contains(name) ? m_values.take(name) : fallback;
    }

    static constexpr double MaxNumber = 100000;

    // An absent required attribute throws. Otherwise the value, after trimming, must be a finite
    // number from 0 to MaxNumber: " 12.5 " gives 12.5, while "-1", "1e9" and "abc" throw.
    double number(const QString& name, double fallback, bool required = false)
    {
        if (!m_values.contains(name)) {
            if (required)
                throw ParseError{QStringLiteral("缺少属性 %1").arg(name)};
            return fallback;
        }
        const QString value = m_values.take(name);
        bool ok = false;
        const double v = value.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v) || v < 0)
            throw ParseError{QStringLiteral("属性 %1 的值“%2”不是非负数").arg(name, value)};
        // Far beyond any page, and small enough for every conversion to whole units and pixels.
        if (v > MaxNumber)
            throw ParseError{QStringLiteral("属性 %1 的值“%2”超过 %3").arg(name, value).arg(MaxNumber)};
        return v;
    }

    // Only the exact lowercase words true and false are accepted; "True" or "1" throw.
    bool flag(const QString& name, bool fallback)
    {
        if (!m_values.contains(name))
            return fallback;
        const QString value = m_values.take(name);
        if (value == QLatin1String("true"))
            return true;
        if (value == QLatin1String("false"))
            return false;
        throw ParseError{QStringLiteral("属性 %1 的值“%2”应为 true 或 false").arg(name, value)};
    }

    // One of the given words; the first is the default.
    int choice(const QString& name, const QStringList& words)
    {
        if (!m_values.contains(name))
            return 0;
        const QString value = m_values.take(name);
        // Callers use the index, so the order of the words matters: for align, left, center and
        // right give 0, 1 and 2.
        const int index = int(words.indexOf(value));
        if (index < 0)
            throw ParseError{QStringLiteral("属性 %1 的值“%2”应为 %3 之一")
                                 .arg(name, value, words.join(QLatin1String(", ")))};
        return index;
    }

    // Starts from the values already in font, so the page's font or the default fills in whatever
    // the element leaves out. A present but blank family, or a size of 0, throws; the colour takes
    // whatever QColor::fromString accepts.
    void font(ReportFont& font)
    {
        font.family = text(QStringLiteral("font-family"), font.family);
        if (font.family.trimmed().isEmpty())
            throw ParseError{QStringLiteral("属性 font-family 不能为空")};
        font.pointSize = number(QStringLiteral("font-size"), font.pointSize);
        if (font.pointSize <= 0)
            throw ParseError{QStringLiteral("属性 font-size 必须大于 0")};
        font.bold = flag(QStringLiteral("font-bold"), font.bold);
        if (has(QStringLiteral("font-color"))) {
            const QString value = text(QStringLiteral("font-color"));
            const QColor color = QColor::fromString(value);
            if (!color.isValid())
                throw ParseError{QStringLiteral("属性 font-color 的值“%1”不是颜色").arg(value)};
            font.color = color;
        }
    }

private:
    QMap<QString, QString> m_values;
};

// Wraps the stream reader. Each element method starts with the reader on that element's start tag
// and returns with the reader on its end tag.
class Parser
{
public:
    Parser(const QByteArray& xml, ReportFileKind kind) : m_xml(xml), m_kind(kind) {}

    std::vector<ReportPage> parse()
    {
        // The first element must be the root for the requested kind, so a prepared report cannot
        // be read as a template, or the other way round.
        if (!m_xml.readNextStartElement())
            throw ParseError{m_xml.hasError() ? m_xml.errorString() : QStringLiteral("没有根元素")};
        const QString root = m_kind == ReportFileKind::Template ? kTemplateRoot : kPreparedRoot;
        if (m_xml.name() != root)
            throw ParseError{QStringLiteral("根元素应为 %1，而不是 %2").arg(root, m_xml.name())};
        // The root allows only version, and only 1 is accepted; a missing version counts as 1.
        Attributes attributes(m_xml.attributes(), root, {QStringLiteral("version")});
        const QString version = attributes.text(QStringLiteral("version"), QStringLiteral("1"));
        if (version != QLatin1String("1"))
            throw ParseError{QStringLiteral("不支持的版本 %1").arg(version)};

        std::vector<ReportPage> pages;
        // Stops at the root's end tag or at a stream error, which is why hasError is checked right
        // after the loop.
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != QLatin1String("page"))
                throw unexpected();
            pages.push_back(page());
        }
        if (m_xml.hasError())
            throw ParseError{m_xml.errorString()};
        if (pages.empty())
            throw ParseError{QStringLiteral("没有 page 元素")};
        // Nothing but comments and whitespace may follow the root.
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            if (m_xml.isStartElement() || (m_xml.isCharacters() && !m_xml.isWhitespace()))
                throw ParseError{QStringLiteral("根元素之后还有内容")};
        }
        if (m_xml.hasError())
            throw ParseError{m_xml.errorString()};
        return pages;
    }

    // Read when an error is caught, so the line points at or near the element that failed.
    qint64 line() const { return m_xml.lineNumber(); }

private:
    ParseError unexpected() const { return ParseError{QStringLiteral("意外的元素 %1").arg(m_xml.name())}; }

    // Reads the attributes in a fixed order, so the first bad or missing one in that order is the
    // one reported. Any attribute left out keeps ReportPage's default. The margins must leave a
    // positive area: on a page 210 mm wide, a left margin of 100 and a right margin of 110 throw.
    ReportPage page()
    {
        ReportPage page;
        Attributes attributes(m_xml.attributes(), u"page", kPageAttributes);
        page.name = attributes.text(QStringLiteral("name"));
        // The paper code is read as a number, so it must be between 0 and MaxNumber; the cast
        // drops any fraction.
        page.paperCode = int(attributes.number(QStringLiteral("paper"), ReportPage::kPaperA4));
        page.paperSize.setWidth(attributes.number(QStringLiteral("width"), page.paperSize.width()));
        page.paperSize.setHeight(attributes.number(QStringLiteral("height"), page.paperSize.height()));
        page.margins.setLeft(attributes.number(QStringLiteral("margin-left"), page.margins.left()));
        page.margins.setTop(attributes.number(QStringLiteral("margin-top"), page.margins.top()));
        page.margins.setRight(attributes.number(QStringLiteral("margin-right"), page.margins.right()));
        page.margins.setBottom(attributes.number(QStringLiteral("margin-bottom"), page.margins.bottom()));
        attributes.font(page.font);
        if (page.margins.left() + page.margins.right() >= page.paperSize.width() ||
            page.margins.top() + page.margins.bottom() >= page.paperSize.height())
            throw ParseError{QStringLiteral("页面的边距大于纸张")};

        // Stops at the page's end tag; each child must be an object element.
        while (m_xml.readNextStartElement())
            page.objects.push_back(object(page));
        return page;
    }

    // Text and picture elements are allowed in both kinds of file, but field only in templates; a
    // field element in a prepared report is reported as unexpected.
    ReportObject object(const ReportPage& page)
    {
        ReportObject object;
        const QString element = m_xml.name().toString();
        if (element == QLatin1String("text"))
            object.kind = ReportObject::Kind::Text;
        else if (element == QLatin1String("field") && m_kind == ReportFileKind::Template)
            object.kind = ReportObject::Kind::Field;
        else if (element == QLatin1String("picture"))
            object.kind = ReportObject::Kind::Picture;
        else
            throw unexpected();

        // Pictures and text-like objects allow different attributes, so align on a picture, or
        // dataset on a text, throws.
        Attributes attributes(m_xml.attributes(), element,
                              object.kind == ReportObject::Kind::Picture ? kPictureAttributes
                                                                         : kTextAttributes);
        object.name = attributes.text(QStringLiteral("name"));
        object.rect = QRectF(attributes.number(QStringLiteral("left"), 0, true),
                             attributes.number(QStringLiteral("top"), 0, true),
                             attributes.number(QStringLiteral("width"), 0, true),
                             attributes.number(QStringLiteral("height"), 0, true));

        if (object.kind == ReportObject::Kind::Picture) {
            object.dataSet = attributes.text(QStringLiteral("dataset"));
            object.field = attributes.text(QStringLiteral("field"));
            // Either both are given, which binds the picture to a field, or neither is, and the
            // picture carries its own bytes.
            if (object.dataSet.isEmpty() != object.field.isEmpty())
                throw ParseError{QStringLiteral("picture 的 dataset 和 field 须同时给出")};
            if (!object.field.isEmpty() && m_kind == ReportFileKind::Prepared)
                throw ParseError{QStringLiteral("已生成的报表中的图片不能绑定字段")};
            // choice returns 0 when the attribute is absent, so scaling defaults to plain and
            // aspect to keep.
            object.highQuality = attributes.choice(QStringLiteral("scaling"),
                                                   {QStringLiteral("plain"), QStringLiteral("smooth")}) == 1;
            object.keepAspect = attributes.choice(QStringLiteral("aspect"),
                                                  {QStringLiteral("keep"), QStringLiteral("stretch")}) == 0;
            // A child element inside a picture is an error; content that is only whitespace means
            // the picture has no data.
            const QString data = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            checkStream();
            if (!data.trimmed().isEmpty()) {
                if (!object.field.isEmpty())
                    throw ParseError{QStringLiteral("绑定字段的 picture 不能同时含有图片数据")};
                auto decoded =
                    QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    throw ParseError{QStringLiteral("picture 的内容不是 base64 数据")};
                object.pictureData = *decoded;
            }
            return object;
        }

        // parent-font picks the starting font before the font attributes are applied, so font-size
        // alone on a parent-font text changes only the size of the page's font.
        object.font =
            attributes.flag(QStringLiteral("parent-font"), false) ? page.font : ReportFont::defaultFont();
        attributes.font(object.font);
        static const Qt::Alignment horizontal[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
        static const Qt::Alignment vertical[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
        // The choice indices pick from the two arrays above and the two flags are combined; with
        // align and valign both absent the text sits left and top.
        object.alignment = horizontal[attributes.choice(
                               QStringLiteral("align"),
                               {QStringLiteral("left"), QStringLiteral("center"), QStringLiteral("right")})] |
                           vertical[attributes.choice(
                               QStringLiteral("valign"),
                               {QStringLiteral("top"), QStringLiteral("center"), QStringLiteral("bottom")})];
        object.wordWrap = attributes.flag(QStringLiteral("wrap"), true);
        // frame takes the words none or all, not true or false.
        object.frame =
            attributes.choice(QStringLiteral("frame"), {QStringLiteral("none"), QStringLiteral("all")}) == 1;
        // Expressions in a field element stay unresolved here.
        object.content = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        checkStream();
        return object;
    }

    void checkStream() const
    {
        if (m_xml.hasError())
            throw ParseError{m_xml.errorString()};
    }

    QXmlStreamReader m_xml;
    ReportFileKind m_kind;
};

} // namespace

// The parser is made outside the try, so its line is still available when the message is built.
std::vector<ReportPage> ReportReader::read(const QByteArray& xml, ReportFileKind kind,
                                           const QString& sourceName)
{
    Parser parser(xml, kind);
    try {
        return parser.parse();
    } catch (const ParseError& error) {
        throw Exception(QStringLiteral("报表文件“%1”格式错误（第 %2 行）：%3")
                            .arg(sourceName)
                            .arg(parser.line())
                            .arg(error.message));
    }
}
