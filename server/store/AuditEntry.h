#pragma once

#include <QDateTime>

#include <optional>
#include <string>

// One line of the audit table: a change of an apply, a staff operation or one row of a staff
// import. It says which fields changed and who changed them, never a candidate's values (see
// AuditChanges), nor a password.
struct AuditEntry
{
    QDateTime when;                // the server's clock; stored with its UTC offset
    std::string source;            // the peer's IP address for a request, "local" for a command
    std::string account;           // who: the account of the request, or "os:<user>" for a command
    std::string action;            // "insert", "update", or a staff operation ("import-results", ...)
    std::optional<std::string> kh; // the exam number concerned, when known
    std::string changes;           // a JSON object: field name -> ValueSet or null (or a description)
    std::string result;            // "applied", "failed" or "skipped"
    std::string reason;            // failed: the reason given to the candidate

    // What `changes` holds for a candidate's field that was given a value, instead of the value.
    static constexpr const char* ValueSet = "(已填写)";
    static constexpr const char* IdentityNumberSet = ValueSet;
    // What the lines of a candidate whose personal data was erased hold for every member but the
    // row's id and a file's line.
    static constexpr const char* ValueErased = "(已清除)";
};
