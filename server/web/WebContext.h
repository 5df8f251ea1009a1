#pragma once

#include "server/provider/ServerCalendar.h"
#include "server/web/WebSecrets.h"
#include "server/web/WebSettings.h"

#include <QDateTime>

class CandidateProvider;
class CandidateStore;
class RenderGate;
class SessionCookie;
class WebThrottle;

// What every page of the web front works with.
struct WebContext
{
    CandidateProvider& provider;
    CandidateStore& store;
    const WebSettings& settings;
    const WebSecrets& secrets;
    const SessionCookie& cookie;
    WebThrottle& throttle;
    RenderGate& renders; // tickets and receipts drawn at once
};
