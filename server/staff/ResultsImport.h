#pragma once

#include <QString>
#include <QStringList>

class CandidateStore;

// `import-results`: the talent-test results from a spreadsheet's CSV, by exam number, in one
// transaction with an audit line per row. Any bad row, unknown exam number or duplicate
// refuses the whole file.
class ResultsImport
{
public:
    struct Summary
    {
        int rows = 0;
        int changed = 0;
        int passed = 0;             // rows whose verdict is now 合格
        QStringList missingColumns; // result columns the file lacks: left as they were
        QStringList ignoredColumns; // headers that name none of the four columns
        QString text(const QString& fileName) const;
    };

    // Throws Exception with every problem as "FILE:LINE：why"; then nothing is written.
    static Summary run(CandidateStore& store, const QString& fileName);
};
