#pragma once

#include "server/store/CandidateRow.h"
#include "server/web/WebReply.h"

#include <QByteArray>

#include <optional>
#include <string>

struct WebContext;
struct WebRequest;
class MyRegistrationPages;

// What a signed-in candidate takes away: the admission ticket in the print window (PDF, drawn from
// the school computers' template, and the same page in HTML to print from the browser), the
// receipt of the registration until the deadline, and their own photo for those pages. Each serves
// the candidate of the session, whatever the address says.
class DocumentPages
{
public:
    DocumentPages(const WebContext& context, const MyRegistrationPages& mine)
        : m_context(context), m_mine(mine)
    {
    }

    WebReply ticketPdf(WebRequest& request);
    WebReply ticketPage(WebRequest& request);
    WebReply receiptPdf(WebRequest& request);
    WebReply photo(WebRequest& request);

    // The HTML ticket's positions and fonts, from the ticket's template: one stylesheet, cached.
    static WebReply ticketStyle();

private:
    // The page shown instead of the ticket outside the print window; nothing inside it.
    std::optional<WebReply> outsidePrintWindow(const WebRequest& request) const;
    QByteArray photoOf(const CandidateRow& row) const;
    WebReply busy() const;

    const WebContext& m_context;
    const MyRegistrationPages& m_mine;
};
