#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>

// One problem the server found in an imported file: the file, its line (0 when the problem is
// the whole file's, or a photo's) and why.
struct ImportProblem
{
    QString file;
    int line = 0;
    QString message;

    // "成绩.csv 第 4 行：..." as the console lists it.
    QString text() const;

    static QList<ImportProblem> listFromJson(const QJsonArray& problems);
};
