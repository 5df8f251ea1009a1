/*
 * Builds the public entry pages. start shows the timetable from the provider's calendar, and a
 * start button only while registration is open. consent shows the notice and needs both checkboxes
 * ticked; it then sets the session's consented flag, clears its answers, gives it a new submitKey
 * and sends the browser to the first question page. forgotCode explains that a lost 查询码 is
 * reissued in person.
 */
#include "server/web/StartPages.h"

#include "base/calendar/CalendarWords.h"
#include "base/core/Clock.h"
#include "server/provider/CandidateProvider.h"
#include "server/web/FormFields.h"
#include "server/web/Html.h"
#include "server/web/ProblemPages.h"
#include "server/web/SessionCookie.h"
#include "server/web/WebContext.h"
#include "server/web/WebPage.h"
#include "server/web/WebRequest.h"

namespace {
// Shortens the QString-to-std::string conversion that Html::format's arguments need.
std::string s(const QString& text)
{
    return text.toStdString();
}
} // namespace

WebReply StartPages::start(WebRequest&)
{
    const ServerCalendar c = m_context.provider.calendar();
    const QDateTime now = Clock::currentDateTime();
    // At the deadline itself registration counts as closed, the same >= test that consent uses.
    const bool closed = now >= c.registrationDeadline;

    WebPage page("特长生专业测试网上报名");
    page.add(R"(<h1 class="heading-xl">霁川中学特长生专业测试网上报名</h1>
<p class="lead">报考霁川中学特长生的考生，在这里报名参加专业测试、打印专业测试准考证，专业测试合格后添加中考成绩。</p>
<h2 class="heading-m">谁可以报名</h2>
<p class="body">参加今年中考、报考霁川中学特长生的考生。测试专业限报一项：男篮、女排、健美操、乒乓球、声乐、器乐、民族舞蹈、素描、国画、播音主持。</p>
<h2 class="heading-m">时间安排</h2>
<dl class="dates">
)");
    // Each %n is filled from the list in order: %1 the deadline, %2 the print window, %3 the day
    // results are published, which is the printEnd day, and %4 the score start.
    page.add(Html::format(R"(<div class="dates-row"><dt>网上报名截止</dt><dd>%1</dd></div>
<div class="dates-row"><dt>打印专业测试准考证</dt><dd>%2</dd></div>
<div class="dates-row"><dt>公布专业测试结果</dt><dd>%3</dd></div>
<div class="dates-row"><dt>合格考生添加中考成绩</dt><dd>%4起</dd></div>
</dl>
)",
                          {s(CalendarWords::deadline(c.registrationDeadline)),
                           s(CalendarWords::window(c.printStart, c.printEnd)),
                           s(CalendarWords::day(c.printEnd)), s(CalendarWords::day(c.scoreStart))}));
    page.add(R"(<h2 class="heading-m">请先准备好</h2>
<ul class="list list-bullet">
<li>中考准考证号（12位数字）</li>
<li>本人身份证号</li>
<li>毕业学校、联系电话和家庭住址</li>
</ul>
<p class="body">报名大约需要5分钟。提交后会得到一个<strong>查询码</strong>，以后凭中考准考证号和查询码登录查询、打印准考证、添加中考成绩。</p>
)");
    // When closed, the button is a paragraph marked aria-disabled with no link, so /consent is not
    // offered.
    if (closed)
        page.add("<p class=\"button button-disabled\" aria-disabled=\"true\">报名已截止</p>\n");
    else
        page.add("<a href=\"/consent\" role=\"button\" draggable=\"false\" class=\"button "
                 "button-start\">开始报名</a>\n");
    page.add(
        "<p class=\"body\"><a href=\"/sign-in\" class=\"link-strong\">已报名：查询 / 添加中考成绩</a></p>\n");
    WebReply r = WebReply::page(page.render());
    // Leave sends no Set-Cookie: viewing the start page neither creates nor refreshes a session
    // cookie.
    r.session = WebReply::Session::Leave;
    return r;
}

WebReply StartPages::consent(WebRequest& request)
{
    const ServerCalendar c = m_context.provider.calendar();
    // Checked on GET and POST alike, so a form opened before the deadline cannot be sent after it.
    if (Clock::currentDateTime() >= c.registrationDeadline)
        return ProblemPages::registrationClosed(m_context, false);

    WebPage page("报名须知和个人信息的使用");
    page.setBackLink("/");
    bool candidate = false;
    bool guardian = false;
    if (request.isPost()) {
        // Only the value "yes" counts. A missing or other value leaves the box unticked, and it is
        // shown back unticked.
        candidate = request.form.value("candidate") == "yes";
        guardian = request.form.value("guardian") == "yes";
        std::vector<WebPage::Error> errors;
        // Both errors can be shown together.
        if (!candidate)
            errors.push_back({"candidate", "请确认你已阅读并同意"});
        if (!guardian)
            errors.push_back({"guardian", "请确认你的监护人已阅读并同意"});
        if (errors.empty()) {
            // A fresh registration: earlier answers of this browser are dropped, and its submit
            // gets a key of its own.
            request.session.consented = true;
            request.session.answers.clear();
            // A new key each time consent is given, so two registrations made in one browser do
            // not share a submit key.
            request.session.submitKey = SessionCookie::newId();
            return WebReply::redirect("/register/identity");
        }
        page.setErrors(std::move(errors));
    }
    page.add(Html::format(R"(<h1 class="heading-l">报名须知和个人信息的使用</h1>
<p class="body">报名前请和你的监护人一起读完下面的说明。</p>
<h2 class="heading-m">谁保管你的信息</h2>
<p class="body">霁川中学招生办公室。</p>
<h2 class="heading-m">为什么需要这些信息</h2>
<p class="body">只用于组织本校特长生专业测试、制作准考证、公布测试结果和录取。</p>
<h2 class="heading-m">需要哪些信息</h2>
<p class="body">中考准考证号、姓名、身份证号、测试专业、毕业学校、联系电话、家庭住址；性别由身份证号得出。专业测试合格后，还需要你的中考成绩。</p>
<h2 class="heading-m">谁能看到</h2>
<p class="body">招生办公室的工作人员；你本人凭中考准考证号和查询码。其他考生看不到你的信息。</p>
<h2 class="heading-m">保存多久</h2>
<p class="body">到本次招生录取工作结束为止。之后招生办公室会删除未被录取考生的个人信息，只保留统计人数。</p>
<h2 class="heading-m">提交以后</h2>
<p class="body">在报名截止（%1）前，你可以登录修改毕业学校、联系电话和家庭住址。姓名、身份证号和中考准考证号提交后不能自己修改，如有错误请联系招生办公室。</p>
)",
                          {CalendarWords::deadline(c.registrationDeadline).toStdString()}));
    page.add(FormFields::begin("/consent", m_context.cookie.csrfToken(request.session)));
    page.add("<div class=\"field-group\">\n");
    page.add(FormFields::checkbox(page, "candidate", "我是考生本人，已阅读并同意以上说明", candidate));
    page.add(FormFields::checkbox(page, "guardian", "我的监护人已阅读并同意以上说明", guardian));
    page.add("</div>\n");
    page.add(FormFields::button("同意并继续"));
    page.add(FormFields::end());
    return WebReply::page(page.render());
}

WebReply StartPages::forgotCode(WebRequest&)
{
    WebPage page("忘记查询码");
    page.setBackLink("/sign-in");
    page.add(R"(<h1 class="heading-l">忘记查询码</h1>
<p class="body">查询码只在提交报名后显示一次，系统里也只保存它无法还原的校验值，所以没有人能把原来的查询码找回来。</p>
<p class="body">请带上本人身份证和中考准考证到招生办公室。工作人员核对后会为你重新发放一个查询码，原来的查询码随即失效。</p>
)");
    // The contact line appears only when a contact is configured.
    if (!m_context.settings.officeContact.isEmpty())
        page.add(Html::format("<p class=\"body\">招生办公室：%1</p>\n",
                              {m_context.settings.officeContact.toStdString()}));
    WebReply r = WebReply::page(page.render());
    r.session = WebReply::Session::Leave;
    return r;
}
