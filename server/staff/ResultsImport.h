#pragma once

#include "server/staff/ImportMode.h"
#include "server/staff/InputRefused.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CandidateStore;
struct StaffActor;

// The talent-test results from a spreadsheet, CSV or the first sheet of an XLSX workbook (see
// TableFile), by exam number, in one transaction with an audit line per row. Any bad row, unknown
// exam number or duplicate refuses the whole file; every problem of the file is found in one pass.
// The file is read as a stream and its rows looked up and written as they come, so that memory
// follows the file's size only by the exam numbers seen (to find duplicates); the answer lists the
// first changes and problems and counts the rest.
class ResultsImport
{
public:
    // How many rows and how many problems a summary lists.
    static constexpr int Listed = 1000;

    // One row of the file that names a candidate: the ticket number, room, verdict and
    // entrance-exam score before and after (null: empty).
    struct Change
    {
        int line = 0;
        std::int64_t id = 0;
        std::string kh;
        std::array<std::optional<std::string>, 4> before;
        std::array<std::optional<std::string>, 4> after;
        bool changed() const { return before != after; }
    };

    struct Summary
    {
        ImportMode mode = ImportMode::Apply;
        QString encoding; // a CSV file's, as TextEncoding names it
        QString sheet;    // the name of the XLSX workbook's sheet that was read
        int rows = 0;
        int changed = 0;
        int passed = 0;             // rows whose verdict is (or would be) 合格
        QStringList missingColumns; // result columns the file lacks: left as they were
        QStringList ignoredColumns; // headers that name none of the five columns
        // The first Listed rows that change, then as many of those that do not as fit, by line.
        std::vector<Change> changes;
        int listedChanged = 0; // how many of `changes` change
        // Preview only (an apply with problems throws): what is wrong, by file and line; the
        // first Listed of them.
        std::vector<InputProblem> problems;
        int problemCount = 0;
        bool written() const { return mode == ImportMode::Apply && problemCount == 0; }
        QString text(const QString& fileName) const;
    };

    // `data` is the file's content, `fileName` the name its problems are reported under. Apply
    // throws InputRefused with every problem, and then nothing is written. Preview runs the same
    // reading, checks and lookups in a read-only transaction (CandidateStore::read), which never
    // waits for the writers nor they for it, and returns the problems with what would change.
    // maxScoreTenths: the highest entrance-exam score (ProviderRules), for a 中考成绩 column, which
    // holds the candidate's own rule (base/rules/Score) and is set only for a pass.
    static Summary run(CandidateStore& store, const QByteArray& data, const QString& fileName,
                       ImportMode mode, const StaffActor& actor, qint64 maxScoreTenths);
};
