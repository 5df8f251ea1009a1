#include "server/photo/PhotoRules.h"

namespace {
constexpr qint64 MiB = 1024 * 1024;
} // namespace

PhotoRules PhotoRules::staffImport()
{
    PhotoRules r;
    r.maxFileBytes = 20 * MiB;
    r.maxSide = 10000;
    // A 10000 × 10000 PNG (381 MiB as 8-bit RGBA) or progressive JPEG in 4:2:0 (286 MiB of
    // coefficients) fits; a baseline JPEG of any allowed size needs far less, being decoded scaled.
    r.maxDecodeBytes = qint64(DecoderLimitMiB) * MiB;
    r.minSize = QSize(32, 32); // smaller is no photo of a face
    r.shape = Shape::FitWithin;
    r.size = QSize(600, 800);
    return r;
}

PhotoRules PhotoRules::candidateUpload()
{
    PhotoRules r;
    r.maxFileBytes = 10 * MiB;
    r.maxSide = 10000;
    // Many candidates may upload at once: room for what phones make (48 MP, progressive too, or a
    // PNG of it), not for every picture a file of 10 MiB can declare.
    r.maxDecodeBytes = 192 * MiB;
    r.minSize = QSize(240, 320);
    r.shape = Shape::CropToSize;
    // The ticket prints the photo in a 44 × 54 mm box keeping its proportions, so a 3:4 picture
    // fills 40.5 × 54 mm of it: 480 × 640 is 301 dpi there.
    r.size = QSize(480, 640);
    return r;
}
