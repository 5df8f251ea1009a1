#pragma once

#include "server/store/StoredAccount.h"

#include <QString>

#include <string>
#include <vector>

class CandidateStore;
struct StaffActor;

// The staff accounts as the server's commands and an administrator's console change them: each
// change one transaction with its audit line (the account's name, never a password). A refusal
// throws RequestError (404: no such staff account; 409: the name is taken; 422: the reason) and
// writes nothing. The candidate computers' account is never changed here (set-password does).
namespace StaffAccounts {

// A staff password has at least this many characters.
inline constexpr int MinimumPassword = 10;

// Why `password` cannot be a staff password; empty when it can.
QString passwordProblem(const std::string& password);

// The staff accounts, by name (never their hashes: the caller strips them when it shows them).
std::vector<StoredAccount> list(CandidateStore& store);
// `passwordHash` is Argon2id (Account::hashPassword).
void add(CandidateStore& store, const std::string& name, const std::string& passwordHash, bool admin,
         const StaffActor& actor);
void resetPassword(CandidateStore& store, const std::string& name, const std::string& passwordHash,
                   const StaffActor& actor);
// Nobody disables their own account or takes away their own administration: the last
// administrator cannot lock everyone out from the console.
void setDisabled(CandidateStore& store, const std::string& name, bool disabled, const StaffActor& actor);
void setAdmin(CandidateStore& store, const std::string& name, bool admin, const StaffActor& actor);

} // namespace StaffAccounts
