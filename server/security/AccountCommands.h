#pragma once

#include "server/security/StaffAccounts.h"

#include <QString>
#include <QStringList>

class CandidateStore;
class ServerSettings;

// The accounts' commands of talentreg-server: they write only to the database (so every server
// of a PostgreSQL database sees them at once), never to the administrator's settings file.
// Passwords come from stdin, without echo and twice when it is a terminal; only their Argon2id
// hashes are stored. Each throws Exception with the reason.
namespace AccountCommands {

// A staff password has at least this many characters.
inline constexpr int MinimumStaffPassword = StaffAccounts::MinimumPassword;

// The candidate computers' shared account: replaces the one there was.
QString setPassword(CandidateStore& store, const QString& user);
// admin: the account may also add, disable and reset staff accounts from the console.
QString addStaff(CandidateStore& store, const QString& name, bool admin = false);
// Gives a staff account the administration of the staff accounts, or takes it away.
QString setAdmin(CandidateStore& store, const QString& name, bool admin);
QString removeStaff(CandidateStore& store, const QString& name);
QString listStaff(CandidateStore& store);

// The upgrade from a server that kept its account in the settings (account/user and
// account/passwordHash): when the database has no candidate computers' account yet, that one is
// moved into it. Returns what to tell the administrator; throws Exception for a broken account
// there, or when the database has no candidate computers' account at all afterwards.
QStringList adoptSettingsAccount(CandidateStore& store, const ServerSettings& settings);

// Why `name` cannot be an account's name; empty when it can.
QString nameProblem(const QString& name);

} // namespace AccountCommands
