/*
 * Turns template or prepared pages into report XML held in a byte array. write opens a root
 * element named by the kind, then writes each page's paper, margins and default font, and passes
 * each object to writeObject. writeObject writes the object's box and then either the picture
 * settings with base64 image data, or the font, alignment, wrap, frame and text. Most settings at
 * their default value are left out. For example, bold is written only when set, colour only when
 * not black, and wrap only when off.
 */
#include "platform/report/ReportWriter.h"

#include <QXmlStreamWriter>

namespace {

QString number(double value)
{
    // Up to 12 significant digits with no trailing zeros. For example, 210.0 becomes "210" and
    // 12.7 becomes "12.7", not the "12.699999999999999" that 17 digits would give.
    return QString::number(value, 'g', 12);
}

QString boolean(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void writeFont(QXmlStreamWriter& xml, const ReportFont& font)
{
    xml.writeAttribute(QStringLiteral("font-family"), font.family);
    // The size is always written, even when it is the usual one.
    xml.writeAttribute(QStringLiteral("font-size"), number(font.pointSize));
    if (font.bold)
        xml.writeAttribute(QStringLiteral("font-bold"), boolean(font.bold));
    // name() gives "#rrggbb", so any alpha in the colour is not kept.
    if (font.color != QColor(Qt::black))
        xml.writeAttribute(QStringLiteral("font-color"), font.color.name());
}

// Tabs and carriage returns as character references: an editor may turn a tab into spaces,
// and a parser folds a bare carriage return into the line break.
void writeContent(QXmlStreamWriter& xml, const QString& content)
{
    // For example, "a\tb": at i=1 "a" is written, then "&#9;", and start becomes 2; after the loop
    // "b" is written.
    qsizetype start = 0;
    for (qsizetype i = 0; i < content.size(); ++i) {
        const QChar c = content.at(i);
        if (c != u'\t' && c != u'\r')
            continue;
        xml.writeCharacters(content.mid(start, i - start));
        // writeEntityReference wraps the name as "&name;", so "#9" comes out as the numeric
        // reference "&#9;".
        xml.writeEntityReference(c == u'\t' ? QStringLiteral("#9") : QStringLiteral("#13"));
        start = i + 1;
    }
    // This is the rest after the last tab or carriage return, or the whole text when there is
    // none.
    xml.writeCharacters(content.mid(start));
}

void writeObject(QXmlStreamWriter& xml, const ReportObject& object)
{
    switch (object.kind) {
    case ReportObject::Kind::Text:
        xml.writeStartElement(QStringLiteral("text"));
        break;
    case ReportObject::Kind::Field:
        xml.writeStartElement(QStringLiteral("field"));
        break;
    case ReportObject::Kind::Picture:
        xml.writeStartElement(QStringLiteral("picture"));
        break;
    }
    if (!object.name.isEmpty())
        xml.writeAttribute(QStringLiteral("name"), object.name);
    // The box is written as left, top, width and height, not as right and bottom.
    xml.writeAttribute(QStringLiteral("left"), number(object.rect.left()));
    xml.writeAttribute(QStringLiteral("top"), number(object.rect.top()));
    xml.writeAttribute(QStringLiteral("width"), number(object.rect.width()));
    xml.writeAttribute(QStringLiteral("height"), number(object.rect.height()));

    // A picture has no font, alignment or text, so it ends its element here.
    if (object.kind == ReportObject::Kind::Picture) {
        // The dataset and field are written only for a bound picture. preparePage clears the
        // binding, so a prepared picture is written as data alone.
        if (!object.field.isEmpty()) {
            xml.writeAttribute(QStringLiteral("dataset"), object.dataSet);
            xml.writeAttribute(QStringLiteral("field"), object.field);
        }
        xml.writeAttribute(QStringLiteral("scaling"),
                           object.highQuality ? QStringLiteral("smooth") : QStringLiteral("plain"));
        xml.writeAttribute(QStringLiteral("aspect"),
                           object.keepAspect ? QStringLiteral("keep") : QStringLiteral("stretch"));
        // The image bytes are written as base64 character data inside the element.
        if (!object.pictureData.isEmpty())
            xml.writeCharacters(QString::fromLatin1(object.pictureData.toBase64()));
        xml.writeEndElement();
        return;
    }

    writeFont(xml, object.font);
    // Center is checked before right, so center wins when both flags are set. Left is the default
    // and is never written.
    if (object.alignment & Qt::AlignHCenter)
        xml.writeAttribute(QStringLiteral("align"), QStringLiteral("center"));
    else if (object.alignment & Qt::AlignRight)
        xml.writeAttribute(QStringLiteral("align"), QStringLiteral("right"));
    // The vertical order is the same: center, then bottom. Top is left unwritten.
    if (object.alignment & Qt::AlignVCenter)
        xml.writeAttribute(QStringLiteral("valign"), QStringLiteral("center"));
    else if (object.alignment & Qt::AlignBottom)
        xml.writeAttribute(QStringLiteral("valign"), QStringLiteral("bottom"));
    if (!object.wordWrap)
        xml.writeAttribute(QStringLiteral("wrap"), boolean(false));
    if (object.frame)
        xml.writeAttribute(QStringLiteral("frame"), QStringLiteral("all"));
    // The content comes last because QXmlStreamWriter accepts no attribute after character data.
    writeContent(xml, object.content);
    xml.writeEndElement();
}

} // namespace

QByteArray ReportWriter::write(const std::vector<ReportPage>& pages, ReportFileKind kind)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    // Auto formatting indents the output; it leaves the content of text elements unchanged.
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    // The root element name is the only place the file records whether it is a template or a
    // prepared report.
    xml.writeStartElement(kind == ReportFileKind::Template ? QStringLiteral("report")
                                                           : QStringLiteral("prepared-report"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1"));
    for (const ReportPage& page : pages) {
        xml.writeStartElement(QStringLiteral("page"));
        if (!page.name.isEmpty())
            xml.writeAttribute(QStringLiteral("name"), page.name);
        // The paper code is an integer, so it uses plain QString::number instead of number().
        xml.writeAttribute(QStringLiteral("paper"), QString::number(page.paperCode));
        xml.writeAttribute(QStringLiteral("width"), number(page.paperSize.width()));
        xml.writeAttribute(QStringLiteral("height"), number(page.paperSize.height()));
        xml.writeAttribute(QStringLiteral("margin-left"), number(page.margins.left()));
        xml.writeAttribute(QStringLiteral("margin-top"), number(page.margins.top()));
        xml.writeAttribute(QStringLiteral("margin-right"), number(page.margins.right()));
        xml.writeAttribute(QStringLiteral("margin-bottom"), number(page.margins.bottom()));
        // The page font is written on the page element, ahead of that page's objects.
        writeFont(xml, page.font);
        for (const ReportObject& object : page.objects)
            writeObject(xml, object);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    // writeEndDocument closes any element still open.
    xml.writeEndDocument();
    return out;
}
