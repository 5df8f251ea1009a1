#pragma once

#include <QSize>
#include <QtGlobal>

// What a photo file may be and what is made of it. Two callers: the office's photo import and the
// candidate's own upload; each has its set below.
struct PhotoRules
{
    enum class Shape
    {
        FitWithin, // shrunk to fit `size`, keeping its proportions, never enlarged
        CropToSize // cut around the centre to the proportions of `size`, then scaled to exactly it
    };

    // Qt's image allocation limit, set once for the process: the largest decode any set allows.
    static constexpr int DecoderLimitMiB = 400;

    qint64 maxFileBytes = 0;
    // Either side as the file declares it, refused before anything is decoded.
    int maxSide = 10000;
    // What decoding may take at most, estimated from the header: a small file can declare a
    // picture that needs far more memory than it has bytes.
    qint64 maxDecodeBytes = 0;
    // The picture, or with CropToSize the part of it kept, is at least this large.
    QSize minSize;
    Shape shape = Shape::FitWithin;
    QSize size;
    int jpegQuality = 85;

    // The office's import (console card and folder, `import-photos`): up to 20 MiB, fitted within
    // 600 × 800.
    static PhotoRules staffImport();
    // A candidate's own photo: up to 10 MiB, 3:4 around the centre at the ticket's photo size.
    static PhotoRules candidateUpload();
};
