#pragma once

// The admission office's operations, as the staff console calls them and the server serves them
// (docs/protocol.md, "Staff operations"): /<context>staff/<operation>.

#include "base/wire/WireProtocol.h"

#include <string>
#include <string_view>

namespace wire::staff {

inline constexpr std::string_view Scope = "staff";

inline constexpr std::string_view Account = "account";              // GET: the signed-in account
inline constexpr std::string_view List = "list";                    // POST: the candidates a filter selects
inline constexpr std::string_view Counts = "counts";                // GET: counts by subject, room, verdict
inline constexpr std::string_view Correct = "correct";              // POST: a registration corrected
inline constexpr std::string_view Delete = "delete";                // POST: a candidate deleted
inline constexpr std::string_view Results = "results";              // POST: ticket number, room, verdict
inline constexpr std::string_view ImportResults = "import-results"; // POST: a results file
inline constexpr std::string_view ImportPhotos = "import-photos";   // POST: photo files
inline constexpr std::string_view ExportCsv = "export/csv";         // GET: the table as CSV
inline constexpr std::string_view ExportXlsx = "export/xlsx";       // GET: the table as XLSX
inline constexpr std::string_view Calendar = "calendar";            // GET, PUT, DELETE: the stored calendar
inline constexpr std::string_view AccessCode = "access-code";       // POST: a new 查询码 for the web front
inline constexpr std::string_view Revision = "revision"; // GET: a token that changes with the table
inline constexpr std::string_view Audit = "audit";       // POST: the audit lines a filter selects
inline constexpr std::string_view Batch = "batch";       // POST: room or verdict for many candidates
// An administrator's: the staff accounts.
inline constexpr std::string_view Accounts = "accounts";                 // GET: the staff accounts
inline constexpr std::string_view AccountAdd = "accounts/add";           // POST: a new staff account
inline constexpr std::string_view AccountDisable = "accounts/disable";   // POST: disabled or enabled again
inline constexpr std::string_view AccountPassword = "accounts/password"; // POST: a new password
// POST: after the admission, the personal data of the candidates a scope names erased (or previewed)
inline constexpr std::string_view ErasePersonalData = "erase-personal-data";

// "/datasnap/staff"
inline std::string scopePath()
{
    return "/" + std::string(DefaultContext) + std::string(Scope);
}

// "/datasnap/staff/<operation>"
inline std::string path(std::string_view operation)
{
    return scopePath() + "/" + std::string(operation);
}

} // namespace wire::staff
