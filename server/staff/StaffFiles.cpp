/*
 * Reads and writes whole files for the staff commands and turns spreadsheet cells into plain text.
 * Every failure becomes an Exception whose message names the file and the OS error. read refuses
 * oversized files before loading them. writePrivate goes through QSaveFile, so the target is
 * replaced only when commit succeeds.
 */
#include "server/staff/StaffFiles.h"

#include "base/core/Exception.h"

#include <QFile>
#include <QSaveFile>

namespace StaffFiles {

QByteArray read(const QString& fileName, qint64 maxBytes)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("无法读取 %1：%2").arg(fileName, file.errorString()));
    // The size is checked after opening, so a missing file reports the open error. A file of
    // exactly maxBytes is accepted.
    if (file.size() > maxBytes)
        throw Exception(
            QStringLiteral("%1 太大（%2 字节，最多 %3 字节）").arg(fileName).arg(file.size()).arg(maxBytes));
    QByteArray data = file.readAll();
    // readAll returns what it managed to read, so a read failure shows only in error().
    if (file.error() != QFile::NoError)
        throw Exception(QStringLiteral("无法读取 %1：%2").arg(fileName, file.errorString()));
    return data;
}

void writePrivate(const QString& fileName, const QByteArray& data)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("无法写入 %1：%2").arg(fileName, file.errorString()));
    // Restricts the file being written before any data goes into it. The static call after commit
    // applies the same owner-only mode to the committed name.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // A short write and a failed commit both throw. On a failed commit QSaveFile discards its
    // temporary file and leaves any existing file as it was.
    if (file.write(data) != data.size() || !file.commit())
        throw Exception(QStringLiteral("无法写入 %1：%2").arg(fileName, file.errorString()));
    QFile::setPermissions(fileName, QFile::ReadOwner | QFile::WriteOwner);
}

QString cellText(const QString& cell)
{
    QString value = cell.trimmed();
    // Example: `="007"` gives `007`, and `="a""b"` gives `a"b`. The size of at least 3 refuses a
    // bare `="`, while `=""` gives an empty string.
    if (value.size() >= 3 && value.startsWith(QLatin1String("=\"")) && value.endsWith(QLatin1Char('"'))) {
        value = value.mid(2, value.size() - 3);
        value.replace(QLatin1String("\"\""), QLatin1String("\""));
        value = value.trimmed();
    }
    return value;
}

} // namespace StaffFiles
