#pragma once

#include "server/photo/PhotoRules.h"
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

// The candidates' photos, as files named by exam number (<KH>.jpg, .jpeg or .png). Each is made
// into what is stored by PhotoNormaliser with the office's rules, and stored in one transaction
// with an audit line per picture. Every problem is found in one pass; what a problem stops
// depends on the scope.
class PhotoImport
{
public:
    enum class Scope
    {
        AllOrNothing, // one bad file refuses them all
        GoodOnes      // the files without problems are imported, the others listed
    };

    static PhotoRules rules() { return PhotoRules::staffImport(); }

    // One file: its name, how messages show it (the folder's path before it, for a command), its
    // size and its bytes, read only when it is its turn.
    struct Source
    {
        QString name;
        QString shownAs;
        qint64 size = 0;
        std::function<QByteArray()> bytes; // throws Exception when the file cannot be read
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
        Scope scope = Scope::AllOrNothing;
        int photos = 0;
        int shrunk = 0;   // larger than the rules' size
        int replaced = 0; // the candidate had a photo before
        qint64 bytesIn = 0;
        qint64 bytesStored = 0;
        std::vector<Item> items; // stored, or in a preview storable, in the order of the files
        // The files not imported, in their order (an AllOrNothing apply with any throws instead).
        std::vector<InputProblem> problems;
        int problemCount = 0;
        // As a person would say it; `from` names the folder, or is empty for uploaded files.
        QString text(const QString& from = {}) const;
    };

    // The files of a folder (not its subfolders); throws Exception when it does not exist.
    static std::vector<Source> folder(const QString& path);
    static Source inMemory(const QString& name, QByteArray bytes);

    // Files that file managers and cameras leave (hidden ones, Thumbs.db, desktop.ini) are skipped.
    // Problems are named by `Source::shownAs`; no file at all is a problem of `from`.
    // Apply: with AllOrNothing, throws InputRefused with every problem and writes nothing when there
    // is one; with GoodOnes, writes the good files and lists the others, and throws only when no
    // file is good. Preview writes nothing, takes no write lock, and returns what the apply would
    // store and every problem it would meet.
    static Summary run(CandidateStore& store, const std::vector<Source>& files, const QString& from,
                       ImportMode mode, const StaffActor& actor, Scope scope = Scope::AllOrNothing);
};
