#pragma once

#include <QByteArray>
#include <QString>

class CandidateStore;
struct StaffActor;

// Every candidate with the results and the score, for a spreadsheet, as CSV (see CsvWriter: the
// Chinese intact, numbers kept as text, no cell that runs as a formula) or as XLSX (see
// XlsxWriter: text cells for text and codes, the score a number). The data holds identity
// numbers: a file written from it is readable by its owner only.
class CandidateExport
{
public:
    enum class Format
    {
        Csv,
        Xlsx
    };

    struct Summary
    {
        int rows = 0;
        int withScore = 0;
        int passed = 0;
        QString text(const QString& fileName) const;
    };

    struct File
    {
        QByteArray data;
        Summary summary;
    };

    // By the name's extension: .xlsx is XLSX, anything else CSV.
    static Format formatOf(const QString& fileName);
    static QByteArray contentType(Format format);

    // `name` is how the log line names what was exported.
    static File build(CandidateStore& store, Format format, const QString& name, const StaffActor& actor);
    // Writes the file in one step, owner-only; the format by its name.
    static Summary run(CandidateStore& store, const QString& fileName, const StaffActor& actor);
};
