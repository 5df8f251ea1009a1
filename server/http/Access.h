#pragma once

// Who may call a route. The handlers of a listener enforce it: its gate finds out who calls,
// and a caller who may not call a route is refused before the body is read.
enum class Access
{
    Anyone,     // no account
    Account,    // a valid account: the candidate computers' (or a staff member's)
    Staff,      // a staff account
    WebSession, // a signed-in session of the candidates' web front
};
