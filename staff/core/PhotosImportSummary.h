#pragma once

#include "staff/core/ImportProblem.h"

#include <QJsonObject>
#include <QList>
#include <QSize>
#include <QString>

// The server's answer to a photo import: each picture it stored, or in a preview would store,
// and every problem.
struct PhotosImportSummary
{
    struct Photo
    {
        QString file;
        qint64 id = 0;
        QString kh;
        bool replaced = false; // the candidate had a photo before
        QSize original;
        QSize stored;
        qint64 bytes = 0;
    };

    bool preview = false;
    bool written = false;
    QString summary;
    int shrunk = 0;
    int replaced = 0;
    QList<Photo> photos;
    int problemCount = 0;
    QList<ImportProblem> problems;

    // Raises ConnectionError when the answer is not the import's.
    static PhotosImportSummary fromJson(const QJsonObject& answer);
};
