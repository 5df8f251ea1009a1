#pragma once

#include "server/security/Authenticator.h"

#include <optional>
#include <string_view>

// The check of one account's password: quick when the same name and password were verified
// lately, slow (Argon2id) otherwise. Both may be called from several threads at once.
class AccountCheck
{
public:
    virtual ~AccountCheck() = default;

    // Without hashing: the identity when this name and password were verified lately; nothing
    // otherwise, which says nothing about whether they are right.
    virtual std::optional<Identity> recall(std::string_view user, std::string_view password) = 0;
    // The slow check. Nothing when the name or the password is wrong.
    virtual std::optional<Identity> verify(std::string_view user, std::string_view password) = 0;
};
