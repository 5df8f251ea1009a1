/*
 * Opens an XLSX file held in memory with libzip and hands out its entries as read-only QIODevices.
 * It refuses, through InputErrors, archives that are corrupt, encrypted or too large. open()
 * checks each entry's declared size and compression ratio before any data is decompressed.
 * Entry::readData checks again against the bytes actually produced, per entry and summed over the
 * archive. A read failure is kept in the entry and reported as -1, because it happens inside the
 * QIODevice read. throwIfFailed raises the kept failure. An entry keeps a reference to its
 * archive, so the archive must outlive its entries.
 */
#include "server/staff/ZipArchive.h"

#include "server/staff/InputErrors.h"

#include <zip.h>

namespace {
QString mebibytes(qint64 bytes)
{
    // The shift truncates, so 1.5 MiB reads as "1".
    return QString::number(bytes >> 20);
}

// libzip's reason in the office's words; its own text is English.
QString reason(const zip_error_t* error)
{
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOZIP:
        return QStringLiteral("不是 ZIP 文件");
    case ZIP_ER_INCONS:
        return QStringLiteral("各部分不一致");
    case ZIP_ER_CRC:
        return QStringLiteral("校验和不符");
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
        return QStringLiteral("压缩或加密方式不受支持");
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return QStringLiteral("已加密");
    case ZIP_ER_MEMORY:
        return QStringLiteral("服务器内存不足");
    default:
        return QStringLiteral("数据有误");
    }
}

QString bomb(const QString& what)
{
    return QStringLiteral("%1：文件可能已损坏，或是为耗尽服务器资源而构造的（ZIP 炸弹），没有读取").arg(what);
}
} // namespace

ZipArchive::ZipArchive(QByteArrayView data, QString fileName, Limits limits)
    : m_fileName(std::move(fileName)), m_limits(limits)
{
    zip_error_t error;
    zip_error_init(&error);
    // A buffer source with freep 0 reads the caller's bytes in place and does not free them, so
    // data must stay alive for the archive's lifetime.
    zip_source_t* source = zip_source_buffer_create(data.data(), zip_uint64_t(data.size()), 0, &error);
    if (source)
        m_zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!m_zip) {
        const QString why = reason(&error);
        // An archive that failed to open does not own its source, so the source is freed here.
        zip_source_free(source);
        zip_error_fini(&error);
        fail(QStringLiteral(
                 "文件不是完好的 XLSX 工作簿（ZIP 结构有误：%1）：请在表格软件中另存为 .xlsx 或 CSV")
                 .arg(why));
    }
    zip_error_fini(&error);
    const zip_int64_t entries = zip_get_num_entries(m_zip, 0);
    if (entries > m_limits.entries) {
        // The archive is closed and nulled before fail() throws, because a constructor that throws
        // runs no destructor.
        zip_discard(m_zip);
        m_zip = nullptr;
        fail(bomb(QStringLiteral("XLSX 文件中有 %1 个条目，一个工作簿不会超过 %2 个")
                      .arg(entries)
                      .arg(m_limits.entries)));
    }
}

ZipArchive::~ZipArchive()
{
    if (m_zip)
        zip_discard(m_zip);
}

void ZipArchive::fail(const QString& why) const
{
    InputErrors::fail(m_fileName, 0, why);
}

bool ZipArchive::contains(const QString& name) const
{
    // ZIP_FL_NOCASE matches names regardless of case, so "XL/Workbook.xml" is found for
    // "xl/workbook.xml".
    return zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE) >= 0;
}

std::unique_ptr<ZipArchive::Entry> ZipArchive::open(const QString& name)
{
    const zip_int64_t index = zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE);
    if (index < 0)
        fail(QStringLiteral("文件不是 XLSX 工作簿（其中没有 %1）：请在表格软件中另存为 .xlsx 或 CSV")
                 .arg(name));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_zip, zip_uint64_t(index), 0, &stat) != 0)
        fail(QStringLiteral("XLSX 文件中的 %1 已损坏").arg(name));
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        fail(
            QStringLiteral("XLSX 文件中的 %1 已加密：请在表格软件中去掉密码，另存为 .xlsx 或 CSV").arg(name));
    // An unknown size counts as 0 and passes these checks, so readData's checks are the ones that
    // stop it.
    const qint64 size = (stat.valid & ZIP_STAT_SIZE) ? qint64(stat.size) : 0;
    const qint64 compressed = (stat.valid & ZIP_STAT_COMP_SIZE) ? qint64(stat.comp_size) : 0;
    // What the header declares is checked first; what actually comes out, while it is read.
    if (size > m_limits.entryBytes || size < 0)
        fail(bomb(QStringLiteral("XLSX 文件中的 %1 解压后有 %2 MiB，超过上限 %3 MiB")
                      .arg(name, mebibytes(size), mebibytes(m_limits.entryBytes))));
    // Small parts are exempt from the ratio check below ratioFromBytes, since short XML can
    // compress very well.
    if (size >= m_limits.ratioFromBytes && size > m_limits.ratio * compressed)
        fail(bomb(QStringLiteral("XLSX 文件中的 %1 压缩比超过 %2 倍").arg(name).arg(m_limits.ratio)));
    zip_file_t* file = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
    if (!file)
        fail(QStringLiteral("XLSX 文件中的 %1 无法读取（%2）").arg(name, reason(zip_get_error(m_zip))));
    std::unique_ptr<Entry> entry(new Entry(*this, file, name, compressed));
    entry->open(QIODevice::ReadOnly);
    return entry;
}

ZipArchive::Entry::Entry(ZipArchive& archive, zip_file* file, QString name, qint64 compressedBytes)
    : m_archive(archive), m_file(file), m_name(std::move(name)), m_compressedBytes(compressedBytes)
{
}

ZipArchive::Entry::~Entry()
{
    zip_fclose(m_file);
}

void ZipArchive::Entry::throwIfFailed() const
{
    if (!m_failure.isEmpty())
        m_archive.fail(m_failure);
}

qint64 ZipArchive::Entry::readData(char* data, qint64 maxSize)
{
    if (!m_failure.isEmpty())
        return -1;
    const Limits& limits = m_archive.m_limits;
    // Never more than one byte past a limit, so that an entry that lies about its size is caught
    // without expanding it further.
    const qint64 room =
        std::min({maxSize, limits.entryBytes - m_read + 1, limits.totalBytes - m_archive.m_totalRead + 1});
    const zip_int64_t n = zip_fread(m_file, data, zip_uint64_t(std::max<qint64>(room, 0)));
    if (n < 0) {
        m_failure =
            QStringLiteral("XLSX 文件中的 %1 已损坏（%2）").arg(m_name, reason(zip_file_get_error(m_file)));
        return -1;
    }
    m_read += n;
    m_archive.m_totalRead += n;
    // The per-entry limit is checked before the archive total, so an entry that alone exceeds its
    // limit is named.
    if (m_read > limits.entryBytes)
        m_failure = bomb(
            QStringLiteral("XLSX 文件中的 %1 解压后超过 %2 MiB").arg(m_name, mebibytes(limits.entryBytes)));
    else if (m_archive.m_totalRead > limits.totalBytes)
        m_failure = bomb(QStringLiteral("XLSX 文件解压后超过 %1 MiB").arg(mebibytes(limits.totalBytes)));
    else if (m_read >= limits.ratioFromBytes && m_read > limits.ratio * m_compressedBytes)
        m_failure = bomb(QStringLiteral("XLSX 文件中的 %1 压缩比超过 %2 倍").arg(m_name).arg(limits.ratio));
    // A -1 makes the XML reader report a device error, and Workbook::broken then raises m_failure
    // through throwIfFailed.
    return m_failure.isEmpty() ? qint64(n) : -1;
}
