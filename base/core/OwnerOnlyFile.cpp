/*
 * Writes through QSaveFile: the bytes go to a copy set aside, commit() moves it into place, and
 * cancelWriting() drops it on failure. The byte-array overload wraps the callback one and turns a
 * short write into an Exception, which the outer overload then reports with the file's name.
 */
#include "base/core/OwnerOnlyFile.h"

#include "base/core/Exception.h"

#include <QDir>
#include <QSaveFile>

namespace OwnerOnlyFile {

void write(const QString& fileName, const QByteArray& data)
{
    write(fileName, [&data](QIODevice& device) {
        if (device.write(data) != data.size())
            throw Exception(QStringLiteral("写入失败：%1").arg(device.errorString()));
    });
}

void write(const QString& fileName, const std::function<void(QIODevice&)>& writeContent)
{
    const QString shown = QDir::toNativeSeparators(fileName);
    QSaveFile file(fileName);
    // The copy aside takes an existing file's mode on opening; it is narrowed before any byte.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        throw Exception(QStringLiteral("无法写入文件“%1”：%2").arg(shown, file.errorString()));
    try {
        writeContent(file);
    } catch (const Exception& e) {
        // Cancelling means commit cannot replace the target; the rethrow puts the file name in
        // front of the writer's own message.
        file.cancelWriting();
        throw Exception(QStringLiteral("无法写入文件“%1”：%2").arg(shown, e.message()));
    }
    if (!file.commit())
        throw Exception(QStringLiteral("无法写入文件“%1”：%2").arg(shown, file.errorString()));
}

} // namespace OwnerOnlyFile
