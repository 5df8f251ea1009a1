#pragma once

#include "server/store/AuditChanges.h"
#include "server/store/AuditEntry.h"

#include <QDateTime>

#include <optional>
#include <string>
#include <string_view>

// The audit line of a write of the web front: the account "web", the candidate's address, and
// `changes` under the audit's rule (AuditChanges): which fields were set, never their values.
namespace WebAudit {

inline AuditEntry entry(const QDateTime& when, const std::string& address, const char* action,
                        const std::optional<std::string>& kh, std::string_view changes,
                        const std::optional<std::string>& refusal = std::nullopt)
{
    AuditEntry e;
    e.when = when;
    e.source = address;
    e.account = "web";
    e.action = action;
    e.kh = kh;
    e.changes = AuditChanges::masked(changes);
    e.result = refusal ? "failed" : "applied";
    e.reason = refusal.value_or(std::string());
    return e;
}

} // namespace WebAudit
