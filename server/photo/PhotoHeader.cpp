#include "server/photo/PhotoHeader.h"

#include <algorithm>
#include <cstring>

namespace {

quint32 be16(QByteArrayView b, qsizetype at)
{
    return quint32(quint8(b[at])) << 8 | quint8(b[at + 1]);
}

quint32 be32(QByteArrayView b, qsizetype at)
{
    return be16(b, at) << 16 | be16(b, at + 2);
}

// Picture formats that are sent instead of JPEG or PNG, by their first bytes, so that the refusal
// can say what the file is.
QString otherPicture(QByteArrayView b)
{
    if (b.startsWith("GIF87a") || b.startsWith("GIF89a"))
        return QStringLiteral("GIF");
    if (b.size() >= 12 && b.startsWith("RIFF") && b.sliced(8, 4) == "WEBP")
        return QStringLiteral("WebP");
    if (b.size() >= 12 && b.sliced(4, 4) == "ftyp") {
        const QByteArrayView brand = b.sliced(8, 4);
        if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "mif1" || brand == "msf1")
            return QStringLiteral("HEIC");
        if (brand == "avif")
            return QStringLiteral("AVIF");
    }
    if (b.startsWith("II*\0") || b.startsWith("MM\0*"))
        return QStringLiteral("TIFF");
    if (b.size() >= 14 && b.startsWith("BM"))
        return QStringLiteral("BMP");
    if (b.startsWith("%PDF"))
        return QStringLiteral("PDF");
    return {};
}

bool isStartOfFrame(quint8 marker)
{
    // C4 (DHT), C8 (JPG) and CC (DAC) share the range without being frames.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

} // namespace

PhotoHeader PhotoHeader::read(QByteArrayView bytes)
{
    PhotoHeader h;
    if (bytes.startsWith("\xFF\xD8\xFF"))
        h.readJpeg(bytes);
    else if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        h.readPng(bytes);
    else
        h.m_otherFormat = otherPicture(bytes);
    return h;
}

void PhotoHeader::readJpeg(QByteArrayView b)
{
    m_format = Format::Jpeg;
    const qsizetype n = b.size();
    qsizetype pos = 2;
    bool frame = false;
    bool scanned = false;
    while (true) {
        // Between segments: fill bytes, and (tolerated by decoders) stray bytes before a marker.
        while (pos < n && quint8(b[pos]) != 0xFF)
            ++pos;
        while (pos < n && quint8(b[pos]) == 0xFF)
            ++pos;
        if (pos >= n)
            return; // cut off
        const quint8 marker = quint8(b[pos++]);
        if (marker == 0x00)
            continue;
        if (marker == 0xD9) {
            m_complete = true;
            m_damaged = !scanned;
            return;
        }
        if (marker == 0xD8) {
            m_damaged = true;
            return;
        }
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue;
        if (pos + 2 > n)
            return;
        const qsizetype length = be16(b, pos);
        if (length < 2) {
            m_damaged = true;
            return;
        }
        if (pos + length > n)
            return;
        const QByteArrayView segment = b.sliced(pos + 2, length - 2);
        pos += length;
        if (isStartOfFrame(marker) && !frame) {
            frame = true;
            if (segment.size() < 6) {
                m_damaged = true;
                return;
            }
            const int height = int(be16(segment, 1));
            const int width = int(be16(segment, 3));
            m_components = quint8(segment[5]);
            if (m_components < 1 || segment.size() < 6 + 3 * m_components) {
                m_damaged = true;
                return;
            }
            m_size = QSize(width, height);
            m_progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            int hMax = 1, vMax = 1, sum = 0;
            for (int c = 0; c < m_components; ++c) {
                const quint8 sampling = quint8(segment[6 + 3 * c + 1]);
                const int hs = std::max(1, sampling >> 4), vs = std::max(1, sampling & 0x0F);
                hMax = std::max(hMax, hs);
                vMax = std::max(vMax, vs);
                sum += hs * vs;
            }
            m_coefficientsPerPixel = double(sum) / (hMax * vMax);
            m_wholeCoefficients = m_progressive;
        } else if (marker == 0xDA) {
            if (!frame || segment.isEmpty()) {
                m_damaged = true;
                return;
            }
            // A first scan of fewer components than the frame means several scans: the decoder
            // then keeps the whole picture's coefficients, as for a progressive one.
            if (!scanned && quint8(segment[0]) < m_components)
                m_wholeCoefficients = true;
            scanned = true;
            // The entropy-coded data runs to the next marker that is not a stuffed 0xFF or a restart.
            while (true) {
                const char* at = static_cast<const char*>(std::memchr(b.data() + pos, 0xFF, size_t(n - pos)));
                if (!at)
                    return;
                pos = at - b.data();
                if (pos + 1 >= n)
                    return;
                const quint8 next = quint8(b[pos + 1]);
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                    pos += 2;
                    continue;
                }
                if (next == 0xFF) {
                    ++pos;
                    continue;
                }
                break;
            }
        }
    }
}

void PhotoHeader::readPng(QByteArrayView b)
{
    m_format = Format::Png;
    const qsizetype n = b.size();
    qsizetype pos = 8;
    bool first = true;
    while (true) {
        if (pos + 8 > n)
            return; // cut off
        const quint32 length = be32(b, pos);
        const QByteArrayView type = b.sliced(pos + 4, 4);
        // IHDR comes first: width, height, bit depth, colour type, compression, filter, interlace.
        if (length > 0x7FFFFFFFu || (first && (type != "IHDR" || length < 13))) {
            m_damaged = true;
            return;
        }
        if (qsizetype(length) + 12 > n - pos)
            return;
        if (first) {
            const quint32 width = be32(b, pos + 8), height = be32(b, pos + 12);
            m_size =
                QSize(int(std::min<quint32>(width, 0x7FFFFFFF)), int(std::min<quint32>(height, 0x7FFFFFFF)));
            m_bitDepth = quint8(b[pos + 16]);
            first = false;
        } else if (type == "IEND") {
            m_complete = true;
            return;
        }
        pos += qsizetype(length) + 12;
    }
}

QString PhotoHeader::kind() const
{
    if (m_format == Format::Png)
        return m_bitDepth == 16 ? QStringLiteral("16 位 PNG 图片") : QStringLiteral("PNG 图片");
    return m_progressive ? QStringLiteral("渐进式 JPEG 图片") : QStringLiteral("JPEG 图片");
}

qint64 PhotoHeader::decodeBytes(QSize decoded) const
{
    const qint64 w = m_size.width(), h = m_size.height();
    const qint64 result = qint64(decoded.width()) * decoded.height() * 4;
    if (m_format == Format::Png) {
        // The whole picture, 8 bytes a pixel at 16 bits, then the scaled copy; a row at a time besides.
        return w * h * (m_bitDepth == 16 ? 8 : 4) + result + w * 8;
    }
    // libjpeg shrinks by 1/2, 1/4 or 1/8 while decoding (as the reader picks it), then the reader
    // scales the rest of the way.
    qint64 denominator = 1;
    if (decoded.width() > 0 && decoded.height() > 0) {
        const qint64 ratio = std::min(w / decoded.width(), h / decoded.height());
        denominator = ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
    }
    qint64 bytes = ((w + denominator - 1) / denominator) * ((h + denominator - 1) / denominator) * 4 + result;
    // A band of rows per component, and for a progressive picture every coefficient (2 bytes each).
    bytes += w * 16 * std::max(1, m_components) * 2;
    if (m_wholeCoefficients)
        bytes += qint64(double(w + 31) * double(h + 31) * m_coefficientsPerPixel * 2);
    return bytes;
}
