#pragma once

#include <QString>

class CandidateStore;
class ServerSettings;

// The staff commands of talentreg-server, thin wrappers over the operations the staff routes
// use: the same checks, audit and log line, on the database the settings name. Each returns
// the summary to print and throws Exception (InputRefused for bad input) with the reason.
namespace StaffCommands {

// maxScoreTenths: the highest entrance-exam score, for a file with a 中考成绩 column.
QString importResults(CandidateStore& store, const QString& fileName, qint64 maxScoreTenths);
QString importPhotos(CandidateStore& store, const QString& folder);
// CSV, or XLSX for a name ending in .xlsx.
QString exportTo(CandidateStore& store, const QString& fileName);

enum class CalendarAction
{
    Show,
    Store, // the settings' four dates into the database
    Clear
};
QString calendar(CandidateStore& store, const ServerSettings& settings, CalendarAction action);

// The candidates to erase: "not-passed", "all", or else a file of exam numbers, one a line. Without
// a token a preview, which names the token; with the preview's token the erasure itself.
QString erasePersonalData(CandidateStore& store, const ServerSettings& settings, const QString& scope,
                          const QString& token);

} // namespace StaffCommands
