// A photo file as the server takes it from the office or a candidate: every input is either made
// into a JPEG that decodes to the promised size, or refused with PhotoRefused; nothing else.
#include "server/photo/PhotoNormaliser.h"
#include "server/photo/PhotoRefused.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView file(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const PhotoRules& rules : {PhotoRules::staffImport(), PhotoRules::candidateUpload()}) {
        try {
            const PhotoNormaliser::Photo photo = PhotoNormaliser::normalise(file, rules);
            const QImage stored = QImage::fromData(photo.jpeg, "JPG");
            const bool shaped =
                rules.shape == PhotoRules::Shape::CropToSize
                    ? stored.size() == rules.size
                    : stored.width() <= rules.size.width() && stored.height() <= rules.size.height();
            if (stored.isNull() || stored.size() != photo.stored || !shaped)
                std::abort();
        } catch (const PhotoRefused&) {
        }
    }
    return 0;
}
