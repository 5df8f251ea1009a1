#pragma once

#include "server/web/WebReply.h"

#include <QDateTime>
#include <QString>

struct WebRequest;
struct WebContext;

// The pages that say something went wrong, in words a candidate can act on. Each writes nothing.
namespace ProblemPages {

WebReply notFound();
WebReply methodNotAllowed(const std::string& allow);
// The session's time ran out (or the browser never had one) where one is needed.
WebReply sessionEnded();
// A form that does not belong to this session: no token, an old token, another origin.
WebReply formExpired();
// A form the browser could not have sent (wrong fields, wrong type, too large).
WebReply badForm();
// Registration closed while the candidate was filling in the pages.
WebReply registrationClosed(const WebContext& context, bool midForm);
// Too many attempts: the time they may try again.
WebReply tooManyTries(const QDateTime& until, const QDateTime& now);
WebReply serviceTrouble();
// A file larger than its form takes (413).
WebReply uploadTooLarge();

} // namespace ProblemPages
