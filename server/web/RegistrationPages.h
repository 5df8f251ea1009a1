#pragma once

#include "server/web/RegistrationAnswers.h"
#include "server/web/WebPage.h"
#include "server/web/WebReply.h"

#include <optional>

struct WebContext;
struct WebRequest;

// The registration's question pages, its check page and its submit, which gives the candidate
// their 查询码 once.
class RegistrationPages
{
public:
    explicit RegistrationPages(const WebContext& context) : m_context(context) {}

    WebReply identity(WebRequest& request);
    WebReply subject(WebRequest& request);
    WebReply contact(WebRequest& request);
    WebReply check(WebRequest& request);
    WebReply submit(WebRequest& request);

    static std::string pathOf(RegistrationAnswers::Page page);

private:
    // The question pages share their flow: a GET shows the answers so far, a POST takes the page's
    // fields and goes on (back to the check page when the candidate came from there).
    WebReply question(WebRequest& request, RegistrationAnswers::Page page);
    void addFields(WebPage& page, RegistrationAnswers::Page which,
                   const RegistrationAnswers::Answers& answers);
    WebReply checkPage(WebRequest& request, std::vector<WebPage::Error> errors);
    // Before every page: registration still open and a consented session.
    std::optional<WebReply> refuse(const WebRequest& request) const;

    const WebContext& m_context;
};
