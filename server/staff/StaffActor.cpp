/*
 * Names a server command's actor after the effective user, or that user's numeric id when no login
 * name is found.
 */
#include "server/staff/StaffActor.h"

#include <pwd.h>
#include <unistd.h>

StaffActor StaffActor::local()
{
    const passwd* user = getpwuid(geteuid());
    return {std::string("os:") + (user && user->pw_name ? user->pw_name : std::to_string(geteuid())),
            "local"};
}
