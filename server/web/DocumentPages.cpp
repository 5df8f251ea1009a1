/*
 * Serves the signed-in candidate's own documents: the admission ticket as a PDF or as a printable
 * HTML page, the stylesheet that lays that page out, the registration receipt PDF and the stored
 * photo. Each handler that takes a request first looks the candidate up through m_mine and answers
 * with the session-ended page when there is none. The ticket is offered only inside the print
 * window and the receipt only before the registration deadline. Rendering a PDF also needs a
 * RenderGate pass, and without one the candidate gets a 503 page asking to retry. ticketPage and
 * ticketStyle agree on element ids of the form t-<object name>, so each object lands where the
 * template puts it.
 */
#include "server/web/DocumentPages.h"

#include "base/calendar/CalendarWords.h"
#include "base/candidate/CandidateSchema.h"
#include "base/core/Clock.h"
#include "platform/report/ReportRenderer.h"
#include "platform/report/TfrxDBDataset.h"
#include "platform/report/TfrxReport.h"
#include "report/TicketReport.h"
#include "server/http/ContentDisposition.h"
#include "server/print/CandidateDocuments.h"
#include "server/print/CandidateReportSource.h"
#include "server/print/RenderGate.h"
#include "server/provider/CandidateProvider.h"
#include "server/store/CandidateAccess.h"
#include "server/store/CandidateStore.h"
#include "server/web/Html.h"
#include "server/web/MyRegistrationPages.h"
#include "server/web/ProblemPages.h"
#include "server/web/RegistrationAnswers.h"
#include "server/web/SessionCookie.h"
#include "server/web/WebContext.h"
#include "server/web/WebPage.h"
#include "server/web/WebRequest.h"

#include <QDateTime>

#include <cstdio>

namespace {
using namespace CandidateSchema;

// A null field reads as empty text; field is used as an index as it stands, so it must lie within
// values.
std::string value(const CandidateRow& row, int field)
{
    return row.values[std::size_t(field)].value_or(std::string());
}

// Strips only space characters, not tabs or other blanks, from both ends: " 2018001 " becomes
// "2018001".
std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    while (!s.empty() && s.front() == ' ')
        s.erase(s.begin());
    return s;
}

std::string str(const QString& s)
{
    return s.toStdString();
}

// Two decimals with the unit, as CSS takes it: 210 gives "210.00mm".
std::string mm(double v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2fmm", v);
    return buffer;
}

// The Chinese file name comes with an ASCII fallback name; no-store asks caches not to keep the
// candidate's personal document.
WebReply download(QByteArray pdf, const std::string& name, const std::string& fallback)
{
    WebReply r;
    r.body = pdf.toStdString();
    r.contentType = "application/pdf";
    r.headers.emplace_back("Content-Disposition", ContentDisposition::attachment(name, fallback));
    r.headers.emplace_back("Cache-Control", "no-store");
    r.session = WebReply::Session::Leave;
    return r;
}

// The ticket's one page prepared for the row, as the PDF is drawn from it.
ReportPage preparedTicket(const CandidateRow& row, const QByteArray& photo)
{
    TfrxReport report;
    TfrxDBDataset dataSet;
    dataSet.setSource(std::make_unique<CandidateReportSource>(row, photo));
    TicketReport::setUp(report, dataSet);
    report.PrepareReport(true);
    return report.preparedPages().at(0);
}
} // namespace

std::optional<WebReply> DocumentPages::outsidePrintWindow(const WebRequest& request) const
{
    const ServerCalendar c = m_context.provider.calendar();
    const QDateTime now = Clock::currentDateTime();
    // Both ends are inclusive: a request at exactly printStart or printEnd is still inside the
    // window.
    if (now >= c.printStart && now <= c.printEnd)
        return std::nullopt;
    WebPage page("专业测试准考证");
    page.setSignedIn(m_context.cookie.csrfToken(request.session));
    page.setBackLink("/me");
    page.add("<h1 class=\"heading-l\">专业测试准考证</h1>\n");
    // Before the window the page names the whole window; after it, only its end, so a printEnd of
    // 2018-06-21 00:00 reads "截至2018年6月20日24:00".
    if (now < c.printStart)
        page.add(Html::format("<p class=\"body\">准考证还不能打印。打印时间：%1，届时请登录下载。</p>\n",
                              {str(CalendarWords::window(c.printStart, c.printEnd))}));
    else
        page.add(
            Html::format("<p class=\"body\">准考证打印时间已过（截至%1）。如需帮助请联系招生办公室。</p>\n",
                         {str(CalendarWords::deadline(c.printEnd))}));
    page.add("<p class=\"body\"><a href=\"/me\">返回我的报名</a></p>\n");
    // The closed-window page is an ordinary page reply, which the caller returns in place of the
    // document.
    return WebReply::page(page.render());
}

QByteArray DocumentPages::photoOf(const CandidateRow& row) const
{
    const std::string key = value(row, Photo);
    // No photo key and no stored picture both give an empty array rather than an error.
    if (key.empty())
        return {};
    const std::optional<Picture> picture = m_context.store.photo(key);
    return picture ? QByteArray::fromStdString(picture->bytes) : QByteArray();
}

WebReply DocumentPages::busy() const
{
    WebPage page("现在下载的人很多");
    page.add("<h1 class=\"heading-l\">现在下载的人很多</h1>\n"
             "<p class=\"body\">请稍等几秒钟后再试一次。你的报名信息不受影响。</p>\n"
             "<p class=\"body\"><a href=\"/me\">返回我的报名</a></p>\n");
    // 503 with a Retry-After of 5 seconds marks the refusal as temporary.
    WebReply r = WebReply::page(page.render(), 503);
    r.headers.emplace_back("Retry-After", "5");
    r.session = WebReply::Session::Leave;
    return r;
}

WebReply DocumentPages::ticketPdf(WebRequest& request)
{
    const std::optional<CandidateRow> row = m_mine.candidateOf(request);
    if (!row)
        return ProblemPages::sessionEnded();
    // Checked in this order: session first, then the print window, and only then a render pass, so
    // a refused request never takes one.
    if (auto closed = outsidePrintWindow(request))
        return *closed;
    // The pass is a local, so it stays held while the PDF is rendered in the return statement
    // below and is released when this function returns.
    const RenderGate::Pass pass = m_context.renders.tryEnter();
    if (!pass)
        return busy();
    const std::string kh = trimmed(value(*row, KH));
    return download(CandidateDocuments::ticketPdf(*row, photoOf(*row)), "准考证-" + kh + ".pdf",
                    "ticket-" + kh + ".pdf");
}

WebReply DocumentPages::ticketPage(WebRequest& request)
{
    const std::optional<CandidateRow> row = m_mine.candidateOf(request);
    if (!row)
        return ProblemPages::sessionEnded();
    if (auto closed = outsidePrintWindow(request))
        return *closed;
    // The ticket is prepared here only for each object's name, text and picture; positions and
    // fonts come from the stylesheet that ticketStyle serves.
    const ReportPage ticket = preparedTicket(*row, photoOf(*row));
    WebPage page("打印准考证");
    page.setSignedIn(m_context.cookie.csrfToken(request.session));
    page.setBackLink("/me");
    page.setStyleSheet("/assets/ticket.css");
    page.add("<h1 class=\"heading-l no-print\">打印准考证</h1>\n"
             "<p class=\"body no-print\">用浏览器的“打印”打印本页，纸张选 A4、纵向，缩放选 100%"
             "（实际大小），不要页眉页脚。也可以<a href=\"/me/ticket.pdf\">下载 PDF</a>打印。</p>\n");
    page.add("<div class=\"ticket-frame\" tabindex=\"0\" role=\"region\" aria-label=\"准考证（可左右滚动）\"><div class=\"ticket-sheet\">"
             "<div class=\"ticket-area\">\n");
    for (const ReportObject& object : ticket.objects) {
        if (object.kind == ReportObject::Kind::Picture) {
            // A picture becomes an img loaded from /me/photo, which photo() below serves, and is
            // left out when the prepared picture is empty.
            if (!object.pictureData.isEmpty())
                page.add(
                    Html::format("<img class=\"ticket-object\" id=\"t-%1\" src=\"/me/photo\" alt=\"照片\">\n",
                                 {str(object.name)}));
            continue;
        }
        // Each text object gets the id t-<name> that ticketStyle positions.
        page.add(Html::format("<div class=\"ticket-object\" id=\"t-%1\">%2</div>\n",
                              {str(object.name), str(ReportRenderer::drawnText(object.content))}));
    }
    page.add("</div></div></div>\n");
    return WebReply::page(page.render());
}

WebReply DocumentPages::ticketStyle()
{
    // Built once, on the first call, from the built-in template rather than from any row, so every
    // candidate gets the same text; C++ runs a local static's initializer only once even with
    // concurrent callers.
    static const std::string css = [] {
        const ReportPage page = TicketReport::builtInTemplate().at(0);
        std::string out = "/* The ticket as its template lays it out. */\n";
        out += ".ticket-frame { overflow-x: auto; }\n";
        out += ".ticket-sheet { position: relative; background: #fff; color: #000; border: 1px solid #b1b4b6;"
               " width: " +
               mm(page.paperSize.width()) + "; height: " + mm(page.paperSize.height()) + "; }\n";
        out += ".ticket-area { position: absolute; left: " + mm(page.margins.left()) +
               "; top: " + mm(page.margins.top()) + "; right: " + mm(page.margins.right()) +
               "; bottom: " + mm(page.margins.bottom()) + "; }\n";
        out += ".ticket-object { position: absolute; margin: 0; overflow: hidden; white-space: pre-wrap;"
               " line-height: 1.2; font-family: Arial, \"Liberation Sans\", \"Noto Sans CJK SC\", "
               "sans-serif; }\n";
        out += "img.ticket-object { object-fit: contain; object-position: left top; background: #fff; }\n";
        for (const ReportObject& o : page.objects) {
            // An object that takes its parent's font uses the page font for size and weight.
            const ReportFont font = o.parentFont ? page.font : o.font;
            char size[32];
            std::snprintf(size, sizeof size, "%.1fpt", font.pointSize);
            // A bold, centred 10.5pt object gives "font-size: 10.5pt; font-weight: 700;
            // text-align: center"; centring is tested before right alignment, and left alignment
            // adds nothing.
            out += "#t-" + o.name.toStdString() + " { left: " + mm(o.rect.left()) +
                   "; top: " + mm(o.rect.top()) + "; width: " + mm(o.rect.width()) +
                   "; height: " + mm(o.rect.height()) + "; font-size: " + size +
                   (font.bold ? "; font-weight: 700" : "") +
                   ((o.alignment & Qt::AlignHCenter) ? "; text-align: center"
                    : (o.alignment & Qt::AlignRight) ? "; text-align: right"
                                                     : "") +
                   "; }\n";
        }
        // On a screen the sheet is shown smaller, whole in the page's column; printed, it is A4.
        out += "@media screen { .ticket-sheet { zoom: 0.66; } }\n"
               "@media screen and (max-width: 40rem) { .ticket-sheet { zoom: 0.36; } }\n";
        // Printing hides the site chrome and page margins, so the sheet with its template margins
        // fills an A4 page at full size.
        out += "@media print {\n"
               "  @page { size: A4 portrait; margin: 0; }\n"
               "  body { background: #fff; margin: 0; }\n"
               "  .masthead, .footer, .back-link, .skip-link, .no-print, .timeout-warning { display: none "
               "!important; }\n"
               "  .wrap, .main { max-width: none; margin: 0; padding: 0; }\n"
               "  .ticket-sheet { border: 0; }\n"
               "}\n";
        return out;
    }();
    WebReply r;
    r.body = css;
    r.contentType = "text/css; charset=utf-8";
    // The stylesheet holds no personal data and does not change while the process runs, so shared
    // caches may keep it for an hour.
    r.headers.emplace_back("Cache-Control", "public, max-age=3600");
    r.session = WebReply::Session::Leave;
    return r;
}

WebReply DocumentPages::receiptPdf(WebRequest& request)
{
    const std::optional<CandidateRow> row = m_mine.candidateOf(request);
    if (!row)
        return ProblemPages::sessionEnded();
    const ServerCalendar c = m_context.provider.calendar();
    // The deadline itself already counts as closed: at exactly registrationDeadline the candidate
    // gets this page.
    if (Clock::currentDateTime() >= c.registrationDeadline) {
        WebPage page("报名回执");
        page.setSignedIn(m_context.cookie.csrfToken(request.session));
        page.setBackLink("/me");
        page.add(
            "<h1 class=\"heading-l\">报名回执</h1>\n"
            "<p class=\"body\">报名已截止，回执不再提供。你的报名信息见<a href=\"/me\">我的报名</a>。</p>\n");
        return WebReply::page(page.render());
    }
    const CandidateAccess access = m_context.store.access(row->id);
    CandidateDocuments::Receipt receipt;
    // Only a web registration whose code the web issued shows a time, converted from its stored
    // ISO text to local time, as in "2018年6月5日 14:05 在网上报名".
    if (access.origin == CandidateAccess::Origin::Web && access.codeIssuedBy == "web") {
        const QDateTime at = QDateTime::fromString(QString::fromStdString(access.codeIssuedAt), Qt::ISODate);
        receipt.registered = QStringLiteral("%1 在网上报名")
                                 .arg(at.toLocalTime().toString(QStringLiteral("yyyy年M月d日 HH:mm")));
    } else if (access.origin == CandidateAccess::Origin::Office) {
        receipt.registered = QStringLiteral("由招生办公室登记报名");
    } else {
        // Every other case, including a web origin whose code came from elsewhere, is worded as a
        // school registration point.
        receipt.registered = QStringLiteral("在学校报名点报名");
    }
    const std::string sfz = value(*row, Sfz);
    receipt.identityMasked = QString::fromStdString(RegistrationAnswers::masked(sfz));
    const std::string sex = value(*row, Sex);
    // When the sex field is empty, it is taken from the identity number through
    // RegistrationAnswers::sexOf.
    receipt.sex = QString::fromStdString(sex.empty() ? RegistrationAnswers::sexOf(sfz) : sex);
    receipt.subject = QString::fromStdString(trimmed(value(*row, Zhuanye)));
    receipt.deadline = CalendarWords::deadline(c.registrationDeadline);
    receipt.printing = CalendarWords::window(c.printStart, c.printEnd);
    receipt.results = CalendarWords::day(c.printEnd);
    receipt.scores = CalendarWords::day(c.scoreStart);
    // An empty officeContact setting falls back to pointing at the admissions brochure.
    receipt.office = m_context.settings.officeContact.isEmpty() ? QStringLiteral("见本校特长生招生简章")
                                                                : m_context.settings.officeContact;
    // The receipt's fields are gathered before a pass is requested, so the pass is held only while
    // rendering.
    const RenderGate::Pass pass = m_context.renders.tryEnter();
    if (!pass)
        return busy();
    const std::string kh = trimmed(value(*row, KH));
    return download(CandidateDocuments::receiptPdf(*row, receipt), "报名回执-" + kh + ".pdf",
                    "receipt-" + kh + ".pdf");
}

WebReply DocumentPages::photo(WebRequest& request)
{
    const std::optional<CandidateRow> row = m_mine.candidateOf(request);
    if (!row)
        return ProblemPages::sessionEnded();
    const std::string key = value(*row, Photo);
    // An empty key is not looked up; both it and a missing picture give the not-found page.
    const std::optional<Picture> picture = key.empty() ? std::nullopt : m_context.store.photo(key);
    if (!picture)
        return ProblemPages::notFound();
    WebReply r;
    r.body = picture->bytes;
    // A picture stored without a MIME type is served as JPEG.
    r.contentType = picture->mimeType.empty() ? "image/jpeg" : picture->mimeType;
    r.headers.emplace_back("Cache-Control", "no-store");
    r.session = WebReply::Session::Leave;
    return r;
}
