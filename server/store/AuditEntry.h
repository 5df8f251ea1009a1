#pragma once

#include <QDateTime>

#include <optional>
#include <string>

// One line of the audit table: a change of an apply, or a row of a staff import. It never holds
// a password or an identity number: a change that sets `sfz` records that it was set, not its value.
struct AuditEntry
{
    QDateTime when;                // the server's clock; stored with its UTC offset
    std::string source;            // the peer's IP address for an apply, "local" for a staff command
    std::string action;            // "insert", "update", "import-results" or "import-photos"
    std::optional<std::string> kh; // the exam number concerned, when known
    std::string changes;           // a JSON object: field name -> new value (or a description)
    std::string result;            // "applied", "failed" or "skipped"
    std::string reason;            // failed: the reason given to the candidate

    // What `changes` holds for `sfz` instead of its value.
    static constexpr const char* IdentityNumberSet = "(已填写)";
};
