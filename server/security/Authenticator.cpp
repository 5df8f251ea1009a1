/*
 * Authenticates on the caller's thread: it takes the name's current check, answers from a
 * remembered verification if there is one, and otherwise runs the full verify.
 */
#include "server/security/Authenticator.h"

#include "server/security/AccountCheck.h"

std::optional<Identity> Authenticator::authenticate(std::string_view user, std::string_view password)
{
    const std::shared_ptr<AccountCheck> check = checkFor(user);
    if (std::optional<Identity> who = check->recall(user, password))
        return who;
    return check->verify(user, password);
}
