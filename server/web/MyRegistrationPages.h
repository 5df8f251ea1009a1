#pragma once

#include "server/store/CandidateRow.h"
#include "server/web/WebReply.h"

#include <optional>

struct WebContext;
struct WebRequest;
class WebPage;

// 我的报名: what a signed-in candidate sees of their own registration and may still do, as the
// calendar allows it now: correct the contact details before the deadline, see the verdict, add
// the entrance-exam score.
class MyRegistrationPages
{
public:
    explicit MyRegistrationPages(const WebContext& context) : m_context(context) {}

    WebReply overview(WebRequest& request);
    WebReply contact(WebRequest& request);
    WebReply score(WebRequest& request);
    WebReply scoreCheck(WebRequest& request);
    WebReply scoreDone(WebRequest& request);

    // The signed-in candidate's row, or nothing when the session is no longer good (signed out
    // elsewhere, code reissued, candidate deleted).
    std::optional<CandidateRow> candidateOf(const WebRequest& request) const;

private:
    WebPage framed(const WebRequest& request, const std::string& title) const;
    // Why the score cannot be added now for this row; nothing when it can.
    std::optional<std::string> scoreClosed(const CandidateRow& row) const;

    const WebContext& m_context;
};
