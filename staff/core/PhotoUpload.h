#pragma once

#include <QByteArray>
#include <QString>

// A picture file as the photo import takes it: a name "<KH>.jpg", ".jpeg" or ".png" (no
// folder) and its bytes.
struct PhotoUpload
{
    QString name;
    QByteArray data;

    // One candidate's photo from any picture file: named by the exam number, with the extension
    // its content has (JPEG or PNG), or its own when it is neither, for the server to refuse.
    static PhotoUpload forCandidate(const QString& kh, const QString& fileName, const QByteArray& data);
};
