/*
 * Names one candidate's photo after the trimmed exam number, letting the content choose the
 * extension.
 */
#include "staff/core/PhotoUpload.h"

#include <QFileInfo>

PhotoUpload PhotoUpload::forCandidate(const QString& kh, const QString& fileName, const QByteArray& data)
{
    QString suffix = QFileInfo(fileName).suffix().toLower();
    // Matching leading bytes override the file name's own suffix.
    if (data.startsWith("\xFF\xD8\xFF"))
        suffix = QStringLiteral("jpg");
    else if (data.startsWith("\x89PNG\r\n\x1A\n"))
        suffix = QStringLiteral("png");
    return {kh.trimmed() + QLatin1Char('.') + suffix, data};
}
