#pragma once

#include "server/store/StoredAccount.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class AccountCheck;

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

    // The check of the account of that name as it stands now (a database read). Never null: a
    // name without an account gets a check that costs as much and never succeeds. Throws
    // DatabaseError when the store fails.
    virtual std::shared_ptr<AccountCheck> checkFor(std::string_view user) = 0;

    // Recalled, or else verified, at once. Nothing when the name or the password is wrong.
    std::optional<Identity> authenticate(std::string_view user, std::string_view password);
};
