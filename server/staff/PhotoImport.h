#pragma once

#include "server/staff/ImportMode.h"
#include "server/staff/InputRefused.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CandidateStore;
struct StaffActor;

// The candidates' photos, as files named by exam number (<KH>.jpg, .jpeg or .png). Each is
// decoded, turned upright, fitted within MaxSize and stored as a fresh JPEG (which also drops
// whatever the camera wrote into the file), in one transaction with an audit line per picture.
// One bad file refuses them all; every problem is found in one pass.
class PhotoImport
{
public:
    static constexpr QSize MaxSize{600, 800};
    static constexpr int JpegQuality = 85;
    static constexpr qint64 MaxFileBytes = 20 * 1024 * 1024;

    // One file: its name, how messages show it (the folder's path before it, for a command), its
    // size and its bytes, read only when it is its turn.
    struct Source
    {
        QString name;
        QString shownAs;
        qint64 size = 0;
        std::function<QByteArray()> bytes;
    };

    struct Item
    {
        QString file;
        std::string kh;
        std::int64_t id = 0;
        QSize original;
        QSize stored;
        qint64 bytesStored = 0;
        bool replaced = false; // the candidate had a photo before
    };

    struct Summary
    {
        ImportMode mode = ImportMode::Apply;
        int photos = 0;
        int shrunk = 0;   // larger than MaxSize
        int replaced = 0; // the candidate had a photo before
        qint64 bytesIn = 0;
        qint64 bytesStored = 0;
        std::vector<Item> items;
        // Preview only (an apply with problems throws).
        std::vector<InputProblem> problems;
        int problemCount = 0;
        QString text(const QString& from) const;
    };

    // The files of a folder (not its subfolders); throws Exception when it does not exist.
    static std::vector<Source> folder(const QString& path);
    static Source inMemory(const QString& name, QByteArray bytes);

    // Files that file managers and cameras leave (hidden ones, Thumbs.db, desktop.ini) are skipped.
    // Apply throws InputRefused with every problem, and then nothing is written; Preview writes
    // nothing and returns the problems with what would be stored. No file at all is a problem of `from`.
    static Summary run(CandidateStore& store, const std::vector<Source>& files, const QString& from,
                       ImportMode mode, const StaffActor& actor);
};
