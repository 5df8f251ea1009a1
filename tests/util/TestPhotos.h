#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

// Picture files for the photo tests, made at test time: marked pictures whose corners tell how
// they were turned, the metadata cameras write, files cut short or declaring sizes they do not hold.
namespace TestPhotos {

// Grey, with a red block in the top-left corner and a blue one in the bottom-right.
QImage marked(QSize size);
// Three upright stripes, red, green and blue, for telling where a picture was cut.
QImage striped(QSize size);
QByteArray jpeg(const QImage& image, int quality = 90, bool progressive = false);
QByteArray png(const QImage& image);
// A big-endian EXIF block after the start marker: the orientation (1 to 8), the camera's make and a
// GPS position.
QByteArray withExif(const QByteArray& jpeg, int orientation, const QByteArray& make);
// Comment segments after the start marker, so that the file is exactly `size` bytes.
QByteArray paddedTo(const QByteArray& jpeg, qint64 size);
// The same file declaring another size (a JPEG's frame, a PNG's header with its CRC): a
// decompression bomb when the size is large.
QByteArray declaring(const QByteArray& picture, QSize size);
// What ImageMagick's `convert` makes of a PNG with `arguments`, as `format` ("jpeg", "gif").
QByteArray converted(const QByteArray& png, const QStringList& arguments, const QString& format);

// Where the red block of marked() is: "top-left", "top-right", "bottom-right", "bottom-left", or
// "none".
QString redCorner(const QImage& image);
// The segments of a JPEG that carry anything but the picture: APP1 to APP15 (EXIF, XMP, ICC
// profiles, ...), COM, and APP0 other than JFIF; by marker name ("APP1", "COM").
QStringList metadataSegments(const QByteArray& jpeg);

} // namespace TestPhotos
