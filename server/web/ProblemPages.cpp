/*
 * Builds the error pages candidates see. Each function fills one shared page template with a title
 * heading and body text and returns it with an HTTP status. Some also add a header or ask for the
 * session to be cleared. None of them reads or writes stored data.
 */
#include "server/web/ProblemPages.h"

#include "base/calendar/CalendarWords.h"
#include "server/web/Html.h"
#include "server/web/WebContext.h"
#include "server/web/WebPage.h"

namespace ProblemPages {

namespace {
// Every problem page goes through here. The title doubles as the h1, and session defaults to
// Leave, so only callers that pass Clear end the session.
WebReply simple(int status, const std::string& title, const std::string& body,
                WebReply::Session session = WebReply::Session::Leave)
{
    WebPage page(title);
    page.add(Html::format("<h1 class=\"heading-l\">%1</h1>\n", {title}));
    page.add(body);
    WebReply r = WebReply::page(page.render(), status);
    r.session = session;
    return r;
}
} // namespace

WebReply notFound()
{
    return simple(404, "找不到这个页面",
                  "<p class=\"body\">网址可能输入有误。请从<a href=\"/\">报名首页</a>重新进入。</p>\n");
}

WebReply methodNotAllowed(const std::string& allow)
{
    WebReply r = simple(405, "无法这样打开这个页面",
                        "<p class=\"body\">请从<a href=\"/\">报名首页</a>重新进入。</p>\n");
    // The Allow header lists the methods the route accepts, which a 405 reply carries.
    r.headers.emplace_back("Allow", allow);
    return r;
}

WebReply sessionEnded()
{
    // Replies 200 rather than an error status and clears the session, so the next request starts
    // afresh.
    return simple(200, "本次操作已超时结束",
                  "<p class=\"body\">为保护你的信息，长时间没有操作或打开太久后，本次报名或登录会自动结束。"
                  "尚未提交的内容没有保存。</p>\n"
                  "<p class=\"body\"><a href=\"/\">重新开始报名</a>，或者<a "
                  "href=\"/sign-in\">登录查询已提交的报名</a>。</p>\n",
                  WebReply::Session::Clear);
}

WebReply formExpired()
{
    return simple(403, "这份表单已失效",
                  "<p class=\"body\">表单可能已经提交过，或者打开太久已过期，本次没有保存任何内容。</p>\n"
                  "<p class=\"body\">请回到<a href=\"/\">报名首页</a>，从头再填一次；已经提交的报名可以"
                  "<a href=\"/sign-in\">登录查询</a>。</p>\n");
}

WebReply badForm()
{
    return simple(400, "无法处理提交的内容",
                  "<p class=\"body\">提交的内容格式不对，本次没有保存任何内容。请回到<a "
                  "href=\"/\">报名首页</a>重新填写。</p>\n");
}

WebReply registrationClosed(const WebContext& context, bool midForm)
{
    (void)context;
    // midForm marks a candidate caught partway through registering. Their session is cleared and
    // the title says nothing was saved; otherwise the session is left alone.
    const std::string title = midForm ? "报名已截止，本次未保存" : "报名已截止";
    return simple(200, title,
                  "<p class=\"body\">网上报名已经截止，不能再提交新的报名。</p>\n"
                  "<p class=\"body\">已经报名的考生可以<a href=\"/sign-in\">登录查询</a>。</p>\n",
                  midForm ? WebReply::Session::Clear : WebReply::Session::Leave);
}

WebReply tooManyTries(const QDateTime& until, const QDateTime& now)
{
    const QString when = CalendarWords::clock(until, now);
    WebReply r =
        simple(429, "尝试次数过多",
               Html::format("<p class=\"body\">为保护考生的信息，暂时不能再试。请在 %1 后再试。</p>\n"
                            "<p class=\"body\"><a href=\"/\">返回报名首页</a></p>\n",
                            {when.toStdString()}));
    // Retry-After is given in whole seconds, rounded up and at least 1. For example, 1500 ms left
    // gives (1500 + 999) / 1000 = 2, and a time already past gives 1.
    const qint64 seconds = std::max<qint64>(1, (now.msecsTo(until) + 999) / 1000);
    r.headers.emplace_back("Retry-After", std::to_string(seconds));
    return r;
}

WebReply serviceTrouble()
{
    return simple(503, "服务暂时不可用",
                  "<p class=\"body\">报名系统暂时出了问题，本次没有保存任何内容。请稍后再试。</p>\n");
}

WebReply uploadTooLarge()
{
    return simple(
        413, "照片文件太大",
        "<p class=\"body\">照片文件不能超过 10 MB，本次没有保存任何内容。请换一张较小的照片，"
        "或用手机相册的“编辑”或“导出”把照片缩小后再<a href=\"/me/photo/upload\">重新上传</a>。</p>\n");
}

} // namespace ProblemPages
