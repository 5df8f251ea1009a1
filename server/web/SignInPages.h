#pragma once

#include "server/web/WebReply.h"

struct WebContext;
struct WebRequest;

// Signing in with the exam number and the 查询码, and out again.
class SignInPages
{
public:
    explicit SignInPages(const WebContext& context) : m_context(context) {}

    WebReply signIn(WebRequest& request);
    WebReply signOut(WebRequest& request);
    WebReply signedOut(WebRequest& request);

    static constexpr const char* Refusal = "准考证号或查询码不正确";

private:
    const WebContext& m_context;
};
