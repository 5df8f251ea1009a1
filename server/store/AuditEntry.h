#pragma once

#include <QDateTime>

#include <optional>
#include <string>

// One line of the audit table: a change of an apply, a staff operation or one row of a staff
// import. It never holds a password or an identity number: a change that sets `sfz` records that it was set,
// not its value.
struct AuditEntry
{
    QDateTime when;                // the server's clock; stored with its UTC offset
    std::string source;            // the peer's IP address for a request, "local" for a command
    std::string account;           // who: the account of the request, or "os:<user>" for a command
    std::string action;            // "insert", "update", or a staff operation ("import-results", ...)
    std::optional<std::string> kh; // the exam number concerned, when known
    std::string changes;           // a JSON object: field name -> new value (or a description)
    std::string result;            // "applied", "failed" or "skipped"
    std::string reason;            // failed: the reason given to the candidate

    // What `changes` holds for `sfz` instead of its value.
    static constexpr const char* IdentityNumberSet = "(已填写)";
};
