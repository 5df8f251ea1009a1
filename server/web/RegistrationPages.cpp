/*
 * Runs web registration as a wizard held in the session: three question pages, a check page and
 * the submit. Answers stay in request.session.answers until submit, and every step first passes
 * refuse, which blocks all of them after the deadline and sends a session without consent to the
 * consent page. Submit rechecks completeness and applies a per-address hourly throttle. It then
 * stores the row, the access code's hash and an audit entry in one provider write, keyed by the
 * session's submit key, so a repeated submit is recognised as a replay. On success the session is
 * replaced by a signed-in one and the access code is shown once.
 */
#include "server/web/RegistrationPages.h"

#include "base/calendar/CalendarWords.h"
#include "base/candidate/CandidateSchema.h"
#include "base/core/Clock.h"
#include "server/provider/CandidateProvider.h"
#include "server/store/AuditChanges.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateAccess.h"
#include "server/store/CandidateWriter.h"
#include "server/web/AccessCode.h"
#include "server/web/FormFields.h"
#include "server/web/Html.h"
#include "server/web/ProblemPages.h"
#include "server/web/SessionCookie.h"
#include "server/web/WebAudit.h"
#include "server/web/WebContext.h"
#include "server/web/WebRequest.h"
#include "server/web/WebThrottle.h"

#include <QHostAddress>

#include <nlohmann/json.hpp>

namespace {
using namespace CandidateSchema;
using Page = RegistrationAnswers::Page;

std::string nameOf(int field)
{
    return std::string(column(field).name);
}

std::string labelOf(int field)
{
    return std::string(column(field).label);
}

std::string answer(const RegistrationAnswers::Answers& answers, int field)
{
    const auto it = answers.find(nameOf(field));
    return it == answers.end() ? std::string() : it->second;
}

// An address inside any configured network skips the registration throttle; with an empty list,
// every address is throttled.
bool unthrottled(const WebSettings& settings, const std::string& address)
{
    const QHostAddress a(QString::fromStdString(address));
    for (const auto& net : settings.unthrottledNetworks) {
        if (a.isInSubnet(net))
            return true;
    }
    return false;
}

std::string displaySubject(const std::string& stored)
{
    // Two subjects keep trailing spaces in the table; a page shows the name.
    std::string out = stored;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}
} // namespace

// The final return covers a value outside the three pages.
std::string RegistrationPages::pathOf(Page page)
{
    switch (page) {
    case Page::Identity:
        return "/register/identity";
    case Page::Subject:
        return "/register/subject";
    case Page::Contact:
        return "/register/contact";
    }
    return "/register/identity";
}

std::optional<WebReply> RegistrationPages::refuse(const WebRequest& request) const
{
    // Order matters here. The deadline is checked first, so even a session without consent sees
    // the closed page, and the consent flag decides whether that page clears the session. Without
    // consent, an expired session gets the session-ended page and a fresh visitor is sent to
    // /consent.
    if (Clock::currentDateTime() >= m_context.provider.calendar().registrationDeadline)
        return ProblemPages::registrationClosed(m_context, request.session.consented);
    if (!request.session.consented)
        return request.sessionEnded ? ProblemPages::sessionEnded() : WebReply::redirect("/consent");
    return std::nullopt;
}

WebReply RegistrationPages::identity(WebRequest& request)
{
    return question(request, Page::Identity);
}

WebReply RegistrationPages::subject(WebRequest& request)
{
    return question(request, Page::Subject);
}

WebReply RegistrationPages::contact(WebRequest& request)
{
    return question(request, Page::Contact);
}

void RegistrationPages::addFields(WebPage& page, Page which, const RegistrationAnswers::Answers& answers)
{
    const ProviderRules& rules = m_context.provider.rules();
    // Uses the same precedence as RegistrationAnswers::problem (the column's size, else the rules'
    // maxLength), so the form's limit agrees with the check.
    const auto maxOf = [&rules](int f) { return column(f).size > 0 ? column(f).size : rules.maxLength[f]; };
    switch (which) {
    case Page::Identity:
        page.add(FormFields::text(page, {nameOf(KH), "中考准考证号", "12位数字，在你的中考准考证上",
                                         answer(answers, KH), "numeric", "off", 0, "input-w12"}));
        page.add(FormFields::text(page, {nameOf(StudentName), "姓名", "和身份证上的一样",
                                         answer(answers, StudentName), "text", "name", 0, "input-w10"}));
        page.add(FormFields::text(page, {nameOf(Sfz), "身份证号", "18位，最后一位可能是字母X",
                                         answer(answers, Sfz), "text", "off", 0, "input-w20"}));
        break;
    case Page::Subject: {
        std::vector<FormFields::Choice> choices;
        std::string selected;
        const auto& list = RegistrationAnswers::subjects();
        // Radio values are 1-based positions that take() maps back to the list. The preselected
        // one is found by comparing the stored text, trailing spaces included.
        for (std::size_t i = 0; i < list.size(); ++i) {
            choices.push_back({std::to_string(i + 1), displaySubject(list[i])});
            if (list[i] == answer(answers, Zhuanye))
                selected = std::to_string(i + 1);
        }
        page.add(FormFields::radios(page, nameOf(Zhuanye), "测试专业", "限报一项", choices, selected));
        break;
    }
    case Page::Contact:
        page.add(FormFields::text(page, {nameOf(School), "毕业学校", "", answer(answers, School), "text",
                                         "organization", maxOf(School), "input-w20"}));
        page.add(FormFields::text(page, {nameOf(Tel), "联系电话", "手机号码或固定电话", answer(answers, Tel),
                                         "tel", "tel", 0, "input-w20"}));
        page.add(FormFields::text(page, {nameOf(Addr), "家庭住址", "", answer(answers, Addr), "text",
                                         "street-address", maxOf(Addr), "input-full"}));
        break;
    }
}

WebReply RegistrationPages::question(WebRequest& request, Page which)
{
    if (auto refused = refuse(request))
        return *refused;
    // change=check marks a visit from the check page's change links. Posting then returns to the
    // check page, and the form action keeps the query so the flag survives the POST.
    const bool fromCheck = request.http.query == "change=check";
    // Indexed by the Page enum's order: Identity, Subject, Contact.
    static const char* const Titles[] = {"考号、姓名和身份证号", "测试专业", "毕业学校和联系方式"};
    const std::string title = Titles[int(which)];
    WebPage page(title);
    page.setSessionIdleSeconds(m_context.settings.idleMs / 1000);
    auto& answers = request.session.answers;

    if (request.isPost()) {
        // A non-empty honeypot field is refused as a bad form before any answer is read or
        // changed.
        if (!request.form.value(FormFields::HoneypotName).empty())
            return ProblemPages::badForm();
        std::vector<WebPage::Error> errors =
            RegistrationAnswers::take(which, request.form, m_context.provider.rules(), answers);
        if (errors.empty()) {
            // Contact is the last question, so it always goes on to the check page; for the other
            // pages, int(which) + 1 is the next page and never runs past the end.
            if (fromCheck || which == Page::Contact)
                return WebReply::redirect("/register/check");
            return WebReply::redirect(pathOf(Page(int(which) + 1)));
        }
        page.setErrors(std::move(errors));
    }

    // Back goes to the check page when editing from it, to consent from the first page, and
    // otherwise to the previous question.
    page.setBackLink(fromCheck                 ? "/register/check"
                     : which == Page::Identity ? "/consent"
                                               : pathOf(Page(int(which) - 1)));
    page.add(
        Html::format("<span class=\"caption\">第 %1 步，共 4 步</span>\n<h1 class=\"heading-l\">%2</h1>\n",
                     {std::to_string(int(which) + 1), title}));
    page.add(FormFields::begin(pathOf(which) + (fromCheck ? "?change=check" : ""),
                               m_context.cookie.csrfToken(request.session)));
    addFields(page, which, answers);
    page.add(FormFields::honeypot());
    page.add(FormFields::button("继续"));
    page.add(FormFields::end());
    return WebReply::page(page.render());
}

WebReply RegistrationPages::check(WebRequest& request)
{
    if (auto refused = refuse(request))
        return *refused;
    // Reaching the check page before every page passes sends the candidate to the first page with
    // a missing or refused field.
    if (!RegistrationAnswers::complete(request.session.answers, m_context.provider.rules()))
        return WebReply::redirect(pathOf(
            RegistrationAnswers::firstIncomplete(request.session.answers, m_context.provider.rules())));
    return checkPage(request, {});
}

WebReply RegistrationPages::checkPage(WebRequest& request, std::vector<WebPage::Error> errors)
{
    const auto& answers = request.session.answers;
    const ServerCalendar c = m_context.provider.calendar();
    WebPage page("提交前请核对你的报名信息");
    page.setSessionIdleSeconds(m_context.settings.idleMs / 1000);
    page.setBackLink(pathOf(Page::Contact));
    page.setErrors(std::move(errors));
    page.add("<span class=\"caption\">第 4 步，共 4 步</span>\n<h1 "
             "class=\"heading-l\">提交前请核对你的报名信息</h1>\n");
    page.add("<dl class=\"summary\">\n");
    // Rows with an empty href still get an empty actions cell, so every summary row has the same
    // cells.
    const auto row = [&page](const std::string& id, const std::string& label, const std::string& value,
                             const std::string& href) {
        page.add(Html::format("<div class=\"summary-row\" id=\"%1\"><dt class=\"summary-key\">%2</dt><dd "
                              "class=\"summary-value\">%3</dd>",
                              {id, label, value}));
        if (href.empty())
            page.add("<dd class=\"summary-actions\"></dd></div>\n");
        else
            page.add(Html::format("<dd class=\"summary-actions\"><a href=\"%1\">更改<span "
                                  "class=\"visually-hidden\">%2</span></a></dd></div>\n",
                                  {href, label}));
    };
    const std::string identity = pathOf(Page::Identity) + "?change=check";
    const std::string contact = pathOf(Page::Contact) + "?change=check";
    const std::string sfz = answer(answers, Sfz);
    row(nameOf(KH), labelOf(KH), answer(answers, KH), identity);
    row(nameOf(StudentName), labelOf(StudentName), answer(answers, StudentName), identity);
    row(nameOf(Sfz), labelOf(Sfz), RegistrationAnswers::masked(sfz), identity);
    const std::string sex = RegistrationAnswers::sexOf(sfz);
    // Sex is derived from the identity number, so it has no change link of its own and follows any
    // correction to that number.
    row("sex", "性别", sex.empty() ? std::string("（由身份证号得出）") : sex + "（由身份证号得出）", "");
    row(nameOf(Zhuanye), labelOf(Zhuanye), displaySubject(answer(answers, Zhuanye)),
        pathOf(Page::Subject) + "?change=check");
    row(nameOf(School), labelOf(School), answer(answers, School), contact);
    row(nameOf(Tel), labelOf(Tel), answer(answers, Tel), contact);
    row(nameOf(Addr), labelOf(Addr), answer(answers, Addr), contact);
    page.add("</dl>\n");
    page.add(Html::format(R"(<h2 class="heading-m">提交以后还能修改什么</h2>
<p class="body">报名截止（%1）前，你可以用中考准考证号和查询码登录，修改毕业学校、联系电话和家庭住址。中考准考证号、姓名、身份证号和测试专业提交后不能自己修改，如有错误请联系招生办公室。</p>
)",
                          {CalendarWords::deadline(c.registrationDeadline).toStdString()}));
    page.add(FormFields::begin("/register/submit", m_context.cookie.csrfToken(request.session)));
    page.add(FormFields::honeypot());
    page.add(FormFields::button("确认并提交报名"));
    page.add(FormFields::end());
    return WebReply::page(page.render());
}

WebReply RegistrationPages::submit(WebRequest& request)
{
    if (auto refused = refuse(request))
        return *refused;
    if (!request.form.value(FormFields::HoneypotName).empty())
        return ProblemPages::badForm();
    const ProviderRules& rules = m_context.provider.rules();
    auto& session = request.session;
    if (!RegistrationAnswers::complete(session.answers, rules))
        return WebReply::redirect(pathOf(RegistrationAnswers::firstIncomplete(session.answers, rules)));

    // The counter is keyed by "register" and the address. attempt returns 0 when allowed;
    // otherwise it returns the epoch milliseconds at which trying again is allowed.
    if (!unthrottled(m_context.settings, request.address)) {
        const WebThrottle::Counter perHour{m_context.throttle.keyFor("register", request.address),
                                           {m_context.settings.registrationsPerHour, 3600000, 3600000}};
        if (const std::int64_t until = m_context.throttle.attempt({perHour}))
            return ProblemPages::tooManyTries(QDateTime::fromMSecsSinceEpoch(until),
                                              Clock::currentDateTime());
    }

    enum class Outcome
    {
        Registered,
        Replayed,
        Refused,
        Closed
    };
    Outcome outcome = Outcome::Refused;
    std::string reason;
    std::int64_t id = 0;
    // The code is generated before the write so its hash can be stored inside it. The plain code
    // exists only in this request and on the success page.
    const std::string code = AccessCode::generate();
    // The key ties the write to this session's submitKey. It is checked inside the write and
    // stored on success, so a repeated post from the same session meets storedAnswer and becomes
    // Replayed without inserting a second row.
    const std::string key = "web-register:" + session.submitKey;
    const CandidateRow answers = RegistrationAnswers::row(session.answers);
    m_context.provider.write(
        [&](CandidateWriter& writer, const ServerCalendar& calendar, const QDateTime& now) {
            if (writer.storedAnswer(key)) {
                outcome = Outcome::Replayed;
                return false;
            }
            // The deadline is checked again under the write, since it may have passed while the
            // candidate sat on the check page.
            if (now >= calendar.registrationDeadline) {
                outcome = Outcome::Closed;
                return false;
            }
            ChangeLog::Change change;
            change.kind = ChangeLog::Change::Kind::Insert;
            for (int f = KH; f <= Zhuanye; ++f) {
                if (answers.values[f])
                    change.values.emplace_back(f, answers.values[f]);
            }
            CandidateRow stored;
            // A refusal from insert leaves nothing written; its text goes to reason for the check
            // page to show.
            if (auto refusal = m_context.provider.insert(writer, change, now, calendar, stored)) {
                reason = *refusal;
                return false;
            }
            CandidateAccess access;
            access.candidateId = stored.id;
            access.origin = CandidateAccess::Origin::Web;
            access.codeHash = AccessCode::hash(m_context.secrets.accessCode, stored.id, code);
            // The issue time is written as ISO 8601, carrying the local offset from UTC.
            access.codeIssuedAt =
                now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toStdString();
            access.codeIssuedBy = "web";
            writer.setAccess(access);

            // Which fields were given, never their values: the row itself holds those.
            nlohmann::ordered_json given = nlohmann::ordered_json::object();
            given[nameOf(KH)] = AuditChanges::value(stored.values[KH]);
            for (int f = Sfz; f <= Zhuanye; ++f) {
                if (stored.values[f])
                    given[nameOf(f)] = AuditChanges::value(stored.values[f]);
            }
            writer.appendAudit(
                WebAudit::entry(now, request.address, "insert", stored.values[KH], given.dump()));
            // Storing the answer under the key marks this submit as done for any replay.
            writer.storeAnswer(key, "", nlohmann::json{{"id", stored.id}}.dump());
            id = stored.id;
            outcome = Outcome::Registered;
            return true;
        },
        key);

    // outcome starts as Refused, so only the explicit paths in the write change it.
    switch (outcome) {
    case Outcome::Closed:
        return ProblemPages::registrationClosed(m_context, true);
    case Outcome::Refused: {
        // The one refusal the pages cannot see coming: the exam number taken meanwhile.
        const bool taken = reason.find("考号") != std::string::npos;
        return checkPage(request, {{taken ? nameOf(KH) : std::string("main"), reason}});
    }
    case Outcome::Replayed: {
        WebPage page("这份报名已经提交过了");
        page.add(R"(<h1 class="heading-l">这份报名已经提交过了</h1>
<p class="body">同一份报名只会保存一次。查询码只在第一次提交后显示过一次。</p>
<p class="body">如果你记下了查询码，请<a href="/sign-in">登录查询</a>；如果没有记下，请<a href="/forgot-code">联系招生办公室重新发放</a>。</p>
)");
        // Consent and answers are cleared, so this session cannot post again and a new
        // registration starts at the consent page.
        session.consented = false;
        session.answers.clear();
        return WebReply::page(page.render());
    }
    case Outcome::Registered:
        break;
    }

    // Signed in as the new candidate with a fresh session; the answers go, the code is shown here
    // and nowhere else.
    const std::string kh = *answers.values[KH];
    // The fresh session gets a new id, the current time and the new candidate's id. Everything
    // else starts at its default, so the registration's answers and consent are dropped.
    WebSession fresh;
    fresh.id = SessionCookie::newId();
    fresh.createdMs = fresh.seenMs = Clock::currentMSecsSinceEpoch();
    fresh.candidateId = id;
    session = fresh;
    WebPage page("报名成功");
    // The CSRF token comes from the new session, since the old one was replaced above.
    page.setSignedIn(m_context.cookie.csrfToken(session));
    page.add(Html::format(R"(<div class="panel panel-confirmation">
<h1 class="panel-title">报名成功</h1>
<div class="panel-body">你的查询码<br><strong class="code" id="access-code">%1</strong></div>
</div>
<p class="body"><strong>请截图或打印保存，本页之后不再显示</strong></p>
<p class="body">以后凭中考准考证号 <strong>%2</strong> 和这个查询码登录，查询报名、打印准考证、添加中考成绩。查询码不区分大小写。</p>
<h2 class="heading-m">接下来</h2>
<p class="body">准考证打印时间：%3。专业测试结果在 %4 公布。</p>
<p class="body"><a href="/me/receipt.pdf" download>下载报名回执（PDF）</a>（回执上没有查询码）</p>
)",
                          {AccessCode::grouped(code), kh,
                           CalendarWords::window(m_context.provider.calendar().printStart,
                                                 m_context.provider.calendar().printEnd)
                               .toStdString(),
                           CalendarWords::day(m_context.provider.calendar().printEnd).toStdString()}));
    // Where candidates send their photo, it is the registration's last step.
    page.add(
        m_context.settings.candidatePhotos
            ? "<h2 class=\"heading-m\">最后一步：上传照片</h2>\n<p class=\"body\">准考证上要印你的照片。<a "
              "href=\"/me/photo/upload\" class=\"link-strong\">上传照片</a></p>\n"
            : "<p class=\"body\"><a href=\"/me\" class=\"link-strong\">进入我的报名</a></p>\n");
    return WebReply::page(page.render());
}
