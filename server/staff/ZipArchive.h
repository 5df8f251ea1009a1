#pragma once

#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <memory>

struct zip;
struct zip_file;

// A zip archive in memory (libzip), read within limits against zip bombs: how many entries it may
// have, how many bytes one entry and all entries together may expand to, and how far an entry may
// expand beyond its compressed size. An entry is read as a stream, never whole, and the limits
// count what actually comes out of it, whatever its header claims. Problems are InputRefused
// naming the file.
class ZipArchive
{
public:
    struct Limits
    {
        qint64 entries = 1000;
        qint64 entryBytes = 256ll << 20;
        qint64 totalBytes = 512ll << 20;
        qint64 ratio = 100;              // expanded / compressed, checked for entries of
        qint64 ratioFromBytes = 1 << 20; // at least this size (small ones compress far better)
    };

    // One entry as a sequential device. A read over a limit or of damaged data fails (-1) and
    // says why in failure(); QXmlStreamReader then stops with an error, and the caller raises it.
    class Entry : public QIODevice
    {
    public:
        ~Entry() override;
        bool isSequential() const override { return true; }
        // Empty while all is well.
        const QString& failure() const { return m_failure; }
        // Throws InputRefused with the failure, if any.
        void throwIfFailed() const;

    protected:
        qint64 readData(char* data, qint64 maxSize) override;
        qint64 writeData(const char*, qint64) override { return -1; }

    private:
        friend class ZipArchive;
        Entry(ZipArchive& archive, zip_file* file, QString name, qint64 compressedBytes);

        ZipArchive& m_archive;
        zip_file* m_file;
        QString m_name;
        qint64 m_compressedBytes;
        qint64 m_read = 0;
        QString m_failure;
    };

    // Throws InputRefused when `data` is no zip archive, is damaged or has too many entries.
    // `data` must outlive the archive.
    ZipArchive(QByteArrayView data, QString fileName, Limits limits);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Names are compared without regard to ASCII case, as the parts of a workbook are.
    bool contains(const QString& name) const;
    // The entry, opened; throws InputRefused when it is missing, encrypted, or declares a size or
    // ratio over the limits.
    std::unique_ptr<Entry> open(const QString& name);

    const QString& fileName() const { return m_fileName; }

private:
    [[noreturn]] void fail(const QString& why) const;

    QString m_fileName;
    Limits m_limits;
    zip* m_zip = nullptr;
    qint64 m_totalRead = 0;
};
