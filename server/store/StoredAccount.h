#pragma once

#include <string>

// Who may use the server: the one shared account of the candidate computers, or a named staff
// member, who may also administer the staff accounts. Only the Argon2id hash of the password is
// ever stored. A disabled account is kept (the audit names it) but cannot sign in.
struct StoredAccount
{
    enum class Role
    {
        Candidate,
        Staff
    };

    std::string name;
    Role role = Role::Candidate;
    std::string passwordHash;
    std::string createdAt; // ISO 8601 with the UTC offset, as the store noted it
    bool admin = false;    // a staff account that may add, disable and reset staff accounts
    bool disabled = false;

    static const char* roleName(Role role) { return role == Role::Staff ? "staff" : "candidate"; }
};
