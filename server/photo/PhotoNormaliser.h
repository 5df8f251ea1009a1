#pragma once

#include "server/photo/PhotoRules.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSize>

// The server's one way from a photo file someone sent to the picture it keeps. The file is
// untrusted: its format is judged by content (JPEG or PNG), its declared size and the memory its
// decoding needs are checked before a pixel is decoded, a file cut short is refused, a large
// picture is decoded already shrunk. The picture is turned upright by its EXIF orientation,
// shaped by the rules, put on white where it was transparent, turned into sRGB and written as a
// new JPEG: nothing else of the file (camera, place, time, thumbnails, profiles, comments) is kept.
// Safe to call from several threads at once.
class PhotoNormaliser
{
public:
    struct Photo
    {
        QByteArray jpeg;
        QSize original; // upright, as the file holds it
        QSize stored;
    };

    // Throws PhotoRefused with the reason in words.
    static Photo normalise(QByteArrayView file, const PhotoRules& rules);
    // The size check alone, for a caller that knows the size before it reads the file.
    static void checkFileSize(qint64 bytes, const PhotoRules& rules);
};
