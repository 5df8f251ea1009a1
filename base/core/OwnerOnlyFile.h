#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

// Files that hold personal data (exports, printed tickets): written aside and put in place only
// when complete, so there is never half a file, and readable by their owner alone, from the first
// byte. Raise Exception naming the file when it cannot be written; a file that was there before
// is then left as it was.
namespace OwnerOnlyFile {
void write(const QString& fileName, const QByteArray& data);
void write(const QString& fileName, const std::function<void(QIODevice&)>& writeContent);
} // namespace OwnerOnlyFile
