#pragma once

#include <QByteArray>
#include <QString>

// What the staff commands share about their files.
namespace StaffFiles {

// The whole file; throws Exception naming it when it cannot be read or is over `maxBytes`.
QByteArray read(const QString& fileName, qint64 maxBytes = 64 * 1024 * 1024);
// Writes `data` in one step (a half-written file is never left behind), readable by its owner
// only: an export holds personal data.
void writePrivate(const QString& fileName, const QByteArray& data);
// A cell as its text: trimmed, and ="..." (how an export writes codes) unwrapped.
QString cellText(const QString& cell);

} // namespace StaffFiles
