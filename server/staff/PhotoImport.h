#pragma once

#include <QSize>
#include <QString>

class CandidateStore;

// `import-photos`: a folder of pictures named by exam number (<KH>.jpg, .jpeg or .png). Each
// is decoded, turned upright, fitted within MaxSize and stored as a fresh JPEG (which also
// drops whatever the camera wrote into the file), in one transaction with an audit line
// per picture. One bad file refuses the whole folder.
class PhotoImport
{
public:
    static constexpr QSize MaxSize{600, 800};
    static constexpr int JpegQuality = 85;
    static constexpr qint64 MaxFileBytes = 20 * 1024 * 1024;

    struct Summary
    {
        int photos = 0;
        int shrunk = 0;   // larger than MaxSize
        int replaced = 0; // the candidate had a photo before
        qint64 bytesIn = 0;
        qint64 bytesStored = 0;
        QString text(const QString& folder) const;
    };

    // Throws Exception with every problem as "FILE：why"; then nothing is written.
    static Summary run(CandidateStore& store, const QString& folder);
};
