#pragma once

#include "staff/core/ImportProblem.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>

// The server's answer to a results import: what it wrote, or in a preview would write, and every
// problem of the file.
struct ResultsImportSummary
{
    // The result columns, in this order: ticket number, room, verdict, entrance-exam score.
    using Results = std::array<QString, 4>;

    struct Change
    {
        int line = 0;
        qint64 id = 0;
        QString kh;
        bool changed = false;
        Results before;
        Results after;
    };

    bool preview = false;
    bool written = false;
    QString summary; // the server's sentence(s), the encoding read included
    QString encoding;
    int rows = 0;
    int changed = 0;
    int passed = 0;
    QStringList missingColumns; // result columns the file lacks: they keep their values
    QStringList ignoredColumns;
    QList<Change> changes;
    int problemCount = 0;
    QList<ImportProblem> problems;

    // Raises ConnectionError when the answer is not the import's.
    static ResultsImportSummary fromJson(const QJsonObject& answer);
};
