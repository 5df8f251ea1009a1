#pragma once

#include "server/web/WebReply.h"

struct WebContext;
struct WebRequest;

// Where a candidate starts: the start page, the notice and consent before anything is kept, and
// how a lost 查询码 is reissued.
class StartPages
{
public:
    explicit StartPages(const WebContext& context) : m_context(context) {}

    WebReply start(WebRequest& request);
    WebReply consent(WebRequest& request);
    WebReply forgotCode(WebRequest& request);

private:
    const WebContext& m_context;
};
