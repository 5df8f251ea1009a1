#pragma once

#include <QString>

class CandidateStore;

// `export`: every candidate with the results and the score, as CSV for a spreadsheet (see
// CsvWriter): the Chinese intact, numbers kept as text, no cell that runs as a formula.
// The file holds identity numbers, so it is readable by its owner only.
class CandidateExport
{
public:
    struct Summary
    {
        int rows = 0;
        int withScore = 0;
        int passed = 0;
        QString text(const QString& fileName) const;
    };

    static Summary run(CandidateStore& store, const QString& fileName);
};
