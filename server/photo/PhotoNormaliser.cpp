/*
 * Makes a new JPEG from a photo file, or throws PhotoRefused with a reason. Checks that need only
 * the bytes and PhotoHeader come first: file size, format, damage, truncation and declared sides.
 * Then a QImageReader gives the EXIF turn, and the minimum size and the decode's memory estimate
 * are checked, all before any pixel is read. The decoded picture is turned into sRGB, cropped or
 * fitted, painted on white and encoded. Qt's process-wide allocation limit is the one shared
 * state, set by the first call.
 */
#include "server/photo/PhotoNormaliser.h"

#include "base/core/Exception.h"
#include "server/photo/PhotoHeader.h"
#include "server/photo/PhotoRefused.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <cmath>
#include <mutex>
#include <numeric>

namespace {
using Reason = PhotoRefused::Reason;

QString megabytes(qint64 bytes)
{
    // One decimal below 10 MiB and none from there up: 5.5 MiB reads "5.5", 20 MiB reads "20".
    return QString::number(double(bytes) / (1024 * 1024), 'f', bytes < 10 * 1024 * 1024 ? 1 : 0);
}

// "3:4"
QString proportions(QSize size)
{
    // 480 × 640 has divisor 160 and gives "3:4".
    const int divisor = std::gcd(size.width(), size.height());
    return QStringLiteral("%1:%2").arg(size.width() / divisor).arg(size.height() / divisor);
}

// The part of `size` with the proportions of `shape`, around its centre.
QRect centred(QSize size, QSize shape)
{
    QSize part = size;
    // Cross-multiplied in 64 bits, this is true when `size` is wider than `shape`, and then the
    // width is trimmed. For 4000 × 3000 and 480 × 640: 2,560,000 > 1,440,000, so the width becomes
    // round(3000 × 480 / 640) = 2250, placed at x 875.
    if (qint64(size.width()) * shape.height() > qint64(size.height()) * shape.width())
        part.setWidth(std::max(1, int(std::lround(double(size.height()) * shape.width() / shape.height()))));
    else
        part.setHeight(std::max(1, int(std::lround(double(size.width()) * shape.height() / shape.width()))));
    return QRect(QPoint((size.width() - part.width()) / 2, (size.height() - part.height()) / 2), part);
}

// What is stored for an upright picture of `upright`.
QSize storedSize(QSize upright, const PhotoRules& rules)
{
    if (rules.shape == PhotoRules::Shape::CropToSize)
        return rules.size;
    if (upright.width() <= rules.size.width() && upright.height() <= rules.size.height())
        return upright;
    // 3000 × 4000 into 600 × 800 gives 600 × 800, and 1000 × 100 gives 600 × 60; expandedTo keeps
    // each side at least one pixel.
    return upright.scaled(rules.size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// What the decoder is asked for: no larger than needed for the stored picture, never larger
// than the picture itself.
QSize decodedSize(QSize upright, const PhotoRules& rules)
{
    if (rules.shape == PhotoRules::Shape::FitWithin)
        return storedSize(upright, rules);
    const QRect kept = centred(upright, rules.size);
    const double scale = double(rules.size.height()) / kept.height();
    // The kept part has the target's proportions, so its height alone gives the scale; at 1 or
    // more the picture is decoded whole and never enlarged.
    if (scale >= 1)
        return upright;
    // Upright 4000 × 3000 for 480 × 640: kept is 2250 × 3000, scale is 640 / 3000, and the decoder
    // is asked for 854 × 640, from which the crop keeps 480 × 640. ceil keeps the result from
    // falling short of the target.
    return QSize(std::min(upright.width(), int(std::ceil(upright.width() * scale))),
                 std::min(upright.height(), int(std::ceil(upright.height() * scale))));
}

} // namespace

void PhotoNormaliser::checkFileSize(qint64 bytes, const PhotoRules& rules)
{
    // A file of exactly maxFileBytes passes.
    if (bytes == 0)
        throw PhotoRefused(Reason::Empty, QStringLiteral("文件是空的"));
    if (bytes > rules.maxFileBytes)
        throw PhotoRefused(Reason::FileTooLarge, QStringLiteral("文件太大（%1 字节），最大 %2 MB（%3 字节）")
                                                     .arg(bytes)
                                                     .arg(megabytes(rules.maxFileBytes))
                                                     .arg(rules.maxFileBytes));
}

PhotoNormaliser::Photo PhotoNormaliser::normalise(QByteArrayView file, const PhotoRules& rules)
{
    // Qt refuses to allocate an image above its limit (128 MiB unless set); set once, to what the
    // largest decode the rules allow needs. The rules' own estimate refuses earlier, with a reason.
    static std::once_flag limitSet;
    std::call_once(limitSet, [] { QImageReader::setAllocationLimit(PhotoRules::DecoderLimitMiB); });

    checkFileSize(file.size(), rules);
    const PhotoHeader header = PhotoHeader::read(file);
    if (header.format() == PhotoHeader::Format::Other)
        throw PhotoRefused(Reason::NotJpegOrPng,
                           header.otherFormat().isEmpty()
                               ? QStringLiteral("不是 JPEG 或 PNG 图片")
                               : QStringLiteral("不是 JPEG 或 PNG 图片（是 %1 图片，请先另存为 JPEG）")
                                     .arg(header.otherFormat()));
    if (header.damaged())
        throw PhotoRefused(Reason::Damaged, QStringLiteral("图片已损坏，无法解码"));
    if (!header.complete())
        throw PhotoRefused(Reason::Truncated,
                           QStringLiteral("图片不完整（文件在图像结束之前就断了，可能没有复制或传送完）"));
    const QSize declared = header.size();
    // No declared size, or a zero side, counts as damaged.
    if (declared.isEmpty())
        throw PhotoRefused(Reason::Damaged, QStringLiteral("图片已损坏，无法解码"));
    if (declared.width() > rules.maxSide || declared.height() > rules.maxSide)
        throw PhotoRefused(Reason::TooManyPixels, QStringLiteral("图片太大（%1×%2 像素），每边最多 %3 像素")
                                                      .arg(declared.width())
                                                      .arg(declared.height())
                                                      .arg(rules.maxSide));

    // The bytes stay where they are; the reader only reads them.
    const QByteArray data = QByteArray::fromRawData(file.data(), file.size());
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    // The format comes from the header, not from the reader's guess.
    QImageReader reader(&buffer, header.format() == PhotoHeader::Format::Jpeg ? "jpeg" : "png");
    reader.setAutoTransform(true);
    // Known from the EXIF before any pixel is read; the Rotate90 bit is in every orientation that
    // swaps the sides.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize upright = turned ? declared.transposed() : declared;

    const QSize kept =
        rules.shape == PhotoRules::Shape::CropToSize ? centred(upright, rules.size).size() : upright;
    // Under CropToSize the minimum applies to the part kept.
    if (kept.width() < rules.minSize.width() || kept.height() < rules.minSize.height())
        throw PhotoRefused(Reason::TooSmall,
                           rules.shape == PhotoRules::Shape::CropToSize
                               ? QStringLiteral("图片太小（%1×%2 像素，裁成 %3 后至少要 %4×%5）")
                                     .arg(upright.width())
                                     .arg(upright.height())
                                     .arg(proportions(rules.size))
                                     .arg(rules.minSize.width())
                                     .arg(rules.minSize.height())
                               : QStringLiteral("图片太小（%1×%2 像素，至少 %3×%4）")
                                     .arg(upright.width())
                                     .arg(upright.height())
                                     .arg(rules.minSize.width())
                                     .arg(rules.minSize.height()));

    const QSize wanted = decodedSize(upright, rules);
    // The reader is asked in the stored orientation, the one decodeBytes also takes.
    const QSize asked = turned ? wanted.transposed() : wanted;
    const qint64 cost = header.decodeBytes(asked);
    // Checked before read(), so a small file declaring a huge picture is refused without
    // allocating for it.
    if (cost > rules.maxDecodeBytes)
        throw PhotoRefused(Reason::TooMuchMemory,
                           QStringLiteral("图片太大：%1×%2 像素的 %3解码约需 %4 MB 内存，最多 %5 MB；"
                                          "请缩小或另存为普通 JPEG 后再试")
                               .arg(declared.width())
                               .arg(declared.height())
                               .arg(header.kind())
                               .arg(megabytes(cost))
                               .arg(megabytes(rules.maxDecodeBytes)));
    if (asked != declared)
        reader.setScaledSize(asked);
    QImage image = reader.read();
    // A decode that fails, or one that would pass Qt's allocation limit, gives a null image.
    if (image.isNull())
        throw PhotoRefused(Reason::Damaged, QStringLiteral("图片已损坏，无法解码"));

    // Colours as a plain JPEG without a profile shows them.
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb)) {
        // Formats under 32 bits are widened first, keeping alpha if present.
        if (image.depth() < 32)
            image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    if (rules.shape == PhotoRules::Shape::CropToSize)
        image = image.copy(centred(image.size(), rules.size));
    const QSize target = storedSize(upright, rules);
    // Lands exactly on `target` when the crop is a pixel off its proportions or the decoder
    // returned another size.
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    // A fresh image: no text, no colour profile, nothing of the file's. JPEG has no transparency:
    // what was transparent becomes white, as on paper.
    QImage flat(image.size(), QImage::Format_RGB32);
    // Painting over white with blending makes transparent pixels white.
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    Photo photo;
    photo.original = upright;
    photo.stored = flat.size();
    QBuffer sink(&photo.jpeg);
    sink.open(QIODevice::WriteOnly);
    QImageWriter writer(&sink, "jpeg");
    writer.setQuality(rules.jpegQuality);
    writer.setOptimizedWrite(true);
    // An encoding failure is a plain Exception, not a refusal.
    if (!writer.write(flat))
        throw Exception(QStringLiteral("无法把照片重新编码为 JPEG"));
    return photo;
}
