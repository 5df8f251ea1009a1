#pragma once

#include "server/store/StoredAccount.h"

#include <optional>
#include <string>
#include <string_view>

// Who a request's account is, once its password has been checked.
struct Identity
{
    std::string name;
    StoredAccount::Role role = StoredAccount::Role::Candidate;
    bool admin = false; // a staff account that administers the staff accounts

    bool isStaff() const { return role == StoredAccount::Role::Staff; }
};

// Checks the account of a request. Called from several threads at once.
class Authenticator
{
public:
    virtual ~Authenticator() = default;
    // Nothing when the name or the password is wrong.
    virtual std::optional<Identity> authenticate(std::string_view user, std::string_view password) = 0;
};
