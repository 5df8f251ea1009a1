/*
 * Builds test pictures in memory and reads them back. Painted QImages are encoded through Qt's
 * image writers or piped through an external convert process. The resulting JPEG and PNG bytes are
 * then edited by hand to add an EXIF block, pad the file to a set size or declare false
 * dimensions. Hand-built structures go through put16/put32, which write big-endian, as both the
 * "MM" TIFF block and JPEG segment lengths require. redCorner matches the block that marked()
 * paints, and metadataSegments walks the segment chain that withExif and paddedTo extend.
 */
#include "tests/util/TestPhotos.h"

#include "tests/util/DieWithTest.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QtEndian>

namespace {

void put16(QByteArray& out, quint16 v)
{
    char c[2];
    qToBigEndian(v, c);
    out.append(c, 2);
}

void put32(QByteArray& out, quint32 v)
{
    char c[4];
    qToBigEndian(v, c);
    out.append(c, 4);
}

// TIFF field types, which decide how a reader sizes each count: 2 is one byte per character, 3 is
// two bytes, 4 is four, and 5 is eight (two longs).
enum TiffType : quint16
{
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5
};

// One entry of a TIFF directory: tag, type, count, and the value itself or where it is.
void entry(QByteArray& out, quint16 tag, TiffType type, quint32 count, quint32 value)
{
    put16(out, tag);
    put16(out, type);
    put32(out, count);
    put32(out, value);
}

// Bitwise CRC-32 in its reflected form, the checksum PNG chunks carry; declaring() needs it to
// keep a rewritten IHDR readable.
quint32 crc32(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : bytes) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// Loose thresholds, so that a red block still counts after JPEG compression has shifted its
// colours a little.
bool reddish(QRgb c)
{
    return qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90;
}

} // namespace

namespace TestPhotos {

QImage marked(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    QPainter p(&image);
    // Each block is at least one pixel each way, so tiny sizes still get both blocks; a size of
    // 100×80 gives 25×20 blocks.
    const int w = std::max(1, size.width() / 4), h = std::max(1, size.height() / 4);
    p.fillRect(0, 0, w, h, Qt::red);
    p.fillRect(size.width() - w, size.height() - h, w, h, Qt::blue);
    return image;
}

QImage striped(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    // The middle stripe takes the remainder: a width of 100 gives stripes of 33, 34 and 33 pixels.
    const int third = size.width() / 3;
    p.fillRect(0, 0, third, size.height(), Qt::red);
    p.fillRect(third, 0, size.width() - 2 * third, size.height(), Qt::green);
    p.fillRect(size.width() - third, 0, third, size.height(), Qt::blue);
    return image;
}

QByteArray jpeg(const QImage& image, int quality, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encoding into a QBuffer keeps the file in memory; quality and progressive scan go straight
    // to the writer.
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray withExif(const QByteArray& jpeg, int orientation, const QByteArray& make)
{
    // TIFF header, IFD0 (Make, Orientation, GPS IFD pointer), the make's text, the GPS IFD
    // (latitude reference and latitude), its rationals. Offsets count from the TIFF header.
    QByteArray t("MM\0*", 4);
    // Offset of IFD0, just after the 8-byte header.
    put32(t, 8);
    const QByteArray makeText = make + '\0';
    // IFD0 is a 2-byte count, three 12-byte entries and a 4-byte next-IFD offset, 42 bytes
    // starting at 8, so the make's text starts at 50.
    const quint32 makeAt = 8 + 2 + 3 * 12 + 4;
    // The text is padded to an even length so the GPS IFD starts on a word boundary: a four-letter
    // make is 5 bytes with its NUL, padded to 6, which puts gpsAt at 56.
    const quint32 gpsAt = makeAt + quint32(makeText.size() + (makeText.size() & 1));
    put16(t, 3);
    entry(t, 0x010F, Ascii, quint32(makeText.size()), makeAt);
    entry(t, 0x0112, Short, 1, quint32(orientation) << 16); // a short value sits left in its field
    entry(t, 0x8825, Long, 1, gpsAt);
    put32(t, 0);
    t += makeText;
    if (makeText.size() & 1)
        t += '\0';
    // The GPS IFD holds two entries, so its rationals follow 30 bytes after gpsAt, at 86 in that
    // example.
    const quint32 rationalsAt = gpsAt + 2 + 2 * 12 + 4;
    put16(t, 2);
    entry(t, 0x0001, Ascii, 2, quint32('N') << 24); // "N\0", in its field
    entry(t, 0x0002, Rational, 3, rationalsAt);
    put32(t, 0);
    // Degrees, minutes and seconds as numerator and denominator pairs: 31/1, 14/1 and 2/1.
    for (quint32 v : {31u, 1u, 14u, 1u, 2u, 1u})
        put32(t, v);
    // The APP1 payload is the Exif identifier with two NULs, followed by the TIFF block; the
    // offsets above do not count the identifier.
    const QByteArray payload = QByteArray("Exif\0\0", 6) + t;
    QByteArray segment("\xFF\xE1", 2);
    // A JPEG segment length counts its own two bytes but not the marker.
    put16(segment, quint16(payload.size() + 2));
    // The segment is spliced in right after the two-byte start-of-image marker.
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

QByteArray paddedTo(const QByteArray& jpeg, qint64 size)
{
    QByteArray comments;
    qint64 missing = size - jpeg.size();
    while (missing > 0) {
        // A segment is 4 bytes of marker and length and at most 65533 of text; at least 1 of text.
        qint64 text = std::min<qint64>(missing - 4, 65533);
        // A remainder of 1 to 4 bytes could not hold another segment, which needs 5, so taking 5
        // off this segment leaves 6 to 9. For example, missing = 65540 gives text 65533 and a
        // remainder of 3, so text becomes 65528; the next pass fills the last 8 bytes with 4 bytes
        // of text.
        if (missing - 4 - text > 0 && missing - 4 - text < 5)
            text -= 5;
        text = std::max<qint64>(text, 1);
        comments.append("\xFF\xFE", 2);
        // The length field covers the text plus its own two bytes.
        put16(comments, quint16(text + 2));
        comments.append(QByteArray(text, 'c'));
        missing -= text + 4;
    }
    return jpeg.left(2) + comments + jpeg.mid(2);
}

QByteArray declaring(const QByteArray& picture, QSize size)
{
    QByteArray out = picture;
    if (out.startsWith("\x89PNG")) {
        // IHDR's data starts at 16, its CRC (over type and data) at 29.
        qToBigEndian(quint32(size.width()), out.data() + 16);
        qToBigEndian(quint32(size.height()), out.data() + 20);
        // The CRC covers 17 bytes: the 4-byte chunk type at 12 and the 13 bytes of IHDR data.
        qToBigEndian(crc32(QByteArrayView(out).sliced(12, 17)), out.data() + 29);
        return out;
    }
    // Scans byte by byte for a baseline, extended or progressive start-of-frame marker; the bound
    // keeps the four bytes written at i+5 to i+8 inside the array.
    for (qsizetype i = 2; i + 9 < out.size(); ++i) {
        const quint8 m = quint8(out[i + 1]);
        if (quint8(out[i]) == 0xFF && (m == 0xC0 || m == 0xC1 || m == 0xC2)) {
            // After the marker (2 bytes), length (2) and precision (1) come the height and then
            // the width, 16 bits each.
            qToBigEndian(quint16(size.height()), out.data() + i + 5);
            qToBigEndian(quint16(size.width()), out.data() + i + 7);
            break;
        }
    }
    return out;
}

QByteArray converted(const QByteArray& png, const QStringList& arguments, const QString& format)
{
    QProcess p;
    dieWithTest(p);
    // The PNG goes in on stdin as "png:-" and the result comes out on stdout in `format`. An empty
    // array means convert could not start, ran over 60 seconds or exited nonzero.
    p.start(QStringLiteral("convert"),
            QStringList{QStringLiteral("png:-")} + arguments + QStringList{format + QStringLiteral(":-")});
    if (!p.waitForStarted())
        return {};
    p.write(png);
    // Closing stdin gives convert its end of input; without it, the wait below would run out.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

QString redCorner(const QImage& image)
{
    // Probes sit 1/16 of the size in from each edge, inside the quarter-size block that marked()
    // paints: for 100×80 they fall at x 6 or 93 and y 5 or 74.
    const int dx = std::max(1, image.width() / 16), dy = std::max(1, image.height() / 16);
    const int right = image.width() - 1 - dx, bottom = image.height() - 1 - dy;
    const std::pair<QPoint, const char*> corners[] = {{{dx, dy}, "top-left"},
                                                      {{right, dy}, "top-right"},
                                                      {{right, bottom}, "bottom-right"},
                                                      {{dx, bottom}, "bottom-left"}};
    QString found = QStringLiteral("none");
    for (const auto& [at, name] : corners) {
        // The first reddish corner names the result, and any second one turns it into "several".
        if (reddish(image.pixel(at)))
            found = found == QLatin1String("none") ? QString::fromLatin1(name) : QStringLiteral("several");
    }
    return found;
}

QStringList metadataSegments(const QByteArray& jpeg)
{
    QStringList found;
    qsizetype pos = 2;
    // Walks the segments from just after start-of-image while each begins with 0xFF. It stops at
    // start-of-scan or end-of-image, after which the data no longer follows the segment structure.
    while (pos + 4 <= jpeg.size() && quint8(jpeg[pos]) == 0xFF) {
        const quint8 marker = quint8(jpeg[pos + 1]);
        if (marker == 0xDA || marker == 0xD9)
            break;
        // The length counts its own two bytes but not the two marker bytes, hence the step of 2 +
        // length below.
        const int length = qFromBigEndian<quint16>(jpeg.constData() + pos + 2);
        // A JFIF APP0 is the standard header, so only other APP0 payloads count as metadata.
        if (marker == 0xFE)
            found << QStringLiteral("COM");
        else if (marker >= 0xE1 && marker <= 0xEF)
            found << QStringLiteral("APP%1").arg(marker - 0xE0);
        else if (marker == 0xE0 && jpeg.mid(pos + 4, 5) != QByteArray("JFIF\0", 5))
            found << QStringLiteral("APP0");
        pos += 2 + length;
    }
    return found;
}

} // namespace TestPhotos
