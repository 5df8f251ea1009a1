/*
 * Serves a signed-in candidate's own pages: the registration summary, changes to school, phone and
 * address before the registration deadline, and the exam score, which is entered in three requests
 * (form, confirm, done). Each handler first resolves the candidate through candidateOf and shows
 * the session-ended page if that fails. The current time, compared with the provider's calendar,
 * decides which sections and actions appear. Saves go through provider.write with a callback that
 * checks the calendar and the stored row again, records an audit entry and returns whether
 * anything was written. The score steps pass the typed value between requests in session.pending
 * under the keys "zkcj", "key" and "error".
 */
#include "server/web/MyRegistrationPages.h"

#include "base/calendar/CalendarWords.h"
#include "base/candidate/CandidateSchema.h"
#include "base/core/Clock.h"
#include "base/rules/Score.h"
#include "base/rules/Verdict.h"
#include "server/provider/CandidateProvider.h"
#include "server/store/AuditChanges.h"
#include "server/store/CandidateAccess.h"
#include "server/store/CandidateStore.h"
#include "server/store/CandidateWriter.h"
#include "server/web/FormFields.h"
#include "server/web/Html.h"
#include "server/web/ProblemPages.h"
#include "server/web/RegistrationAnswers.h"
#include "server/web/SessionCookie.h"
#include "server/web/WebAudit.h"
#include "server/web/WebContext.h"
#include "server/web/WebPage.h"
#include "server/web/WebRequest.h"

#include <nlohmann/json.hpp>

namespace {
using namespace CandidateSchema;

// The column name is used both as the form field name and as the key in the audit's change object.
std::string nameOf(int field)
{
    return std::string(column(field).name);
}

// An absent value reads as an empty string, so absent and empty look the same to callers.
std::string value(const CandidateRow& row, int field)
{
    return row.values[field].value_or(std::string());
}

// Removes trailing spaces only. For example, "ab  " becomes "ab"; leading spaces and other
// whitespace stay.
std::string trimmedRight(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

bool passed(const CandidateRow& row)
{
    return Verdict::isPassed(std::string_view(value(row, Ceshihege)));
}

std::string str(const QString& s)
{
    return s.toStdString();
}
} // namespace

// Returns nothing when the session is not signed in, when the stored access has an empty code
// hash, or when the stored session epoch differs from the session's. A changed stored epoch
// therefore ends every session issued before the change.
std::optional<CandidateRow> MyRegistrationPages::candidateOf(const WebRequest& request) const
{
    if (!request.session.signedIn())
        return std::nullopt;
    const CandidateAccess access = m_context.store.access(request.session.candidateId);
    if (access.codeHash.empty() || access.sessionEpoch != request.session.epoch)
        return std::nullopt;
    return m_context.store.candidate(request.session.candidateId);
}

WebPage MyRegistrationPages::framed(const WebRequest& request, const std::string& title) const
{
    WebPage page(title);
    page.setSignedIn(m_context.cookie.csrfToken(request.session));
    // idleMs is converted to whole seconds, dropping any remainder. For example, 1800000 becomes
    // 1800.
    page.setSessionIdleSeconds(m_context.settings.idleMs / 1000);
    return page;
}

// Returns the reason the score form is closed, or nothing if it is open. The date is checked
// first, so before scoreStart even a candidate who failed the test gets the date message. Callers
// in this file use only whether a reason exists.
std::optional<std::string> MyRegistrationPages::scoreClosed(const CandidateRow& row) const
{
    const ServerCalendar c = m_context.provider.calendar();
    if (Clock::currentDateTime() < c.scoreStart)
        return "中考成绩从" + str(CalendarWords::day(c.scoreStart)) + "起才能添加";
    if (!passed(row))
        return "专业测试合格的考生才能添加中考成绩";
    return std::nullopt;
}

WebReply MyRegistrationPages::overview(WebRequest& request)
{
    const std::optional<CandidateRow> row = candidateOf(request);
    if (!row)
        return ProblemPages::sessionEnded();
    const ServerCalendar c = m_context.provider.calendar();
    const QDateTime now = Clock::currentDateTime();
    // Registration counts as open strictly before the deadline. At the deadline itself it is
    // closed, matching the >= test in contact().
    const bool open = now < c.registrationDeadline;

    WebPage page = framed(request, "我的报名");
    // The query is compared as a whole, so any extra parameter suppresses the notice.
    if (request.http.query == "saved=contact")
        page.add("<div class=\"notice notice-success\" role=\"status\"><p>已保存你的修改。</p></div>\n");
    page.add(
        Html::format("<h1 class=\"heading-l\">我的报名</h1>\n<p class=\"lead\">%1，中考准考证号 %2</p>\n",
                     {value(*row, StudentName), value(*row, KH)}));

    page.add("<h2 class=\"heading-m\">报名信息</h2>\n<dl class=\"summary\">\n");
    // With `change` set, the row gets a link to /me/contact whose visually hidden label makes each
    // link's accessible text distinct. Otherwise the row gets an empty actions cell so every row
    // keeps the same layout.
    const auto line = [&page](const std::string& label, const std::string& text, bool change) {
        page.add(Html::format(
            "<div class=\"summary-row\"><dt class=\"summary-key\">%1</dt><dd class=\"summary-value\">%2</dd>",
            {label, text}));
        if (change)
            page.add(Html::format("<dd class=\"summary-actions\"><a href=\"/me/contact\">更改<span "
                                  "class=\"visually-hidden\">%1</span></a></dd></div>\n",
                                  {label}));
        else
            page.add("<dd class=\"summary-actions\"></dd></div>\n");
    };
    line(std::string(column(KH).label), value(*row, KH), false);
    line(std::string(column(StudentName).label), value(*row, StudentName), false);
    line(std::string(column(Sfz).label), RegistrationAnswers::masked(value(*row, Sfz)), false);
    line("性别", value(*row, Sex), false);
    line(std::string(column(Zhuanye).label), trimmedRight(value(*row, Zhuanye)), false);
    // Only school, phone and address get change links, and only while registration is open.
    line(std::string(column(School).label), value(*row, School), open);
    line(std::string(column(Tel).label), value(*row, Tel), open);
    line(std::string(column(Addr).label), value(*row, Addr), open);
    page.add("</dl>\n");
    if (open)
        page.add("<p class=\"body\"><a href=\"/me/receipt.pdf\" download>下载报名回执（PDF）</a></p>\n");
    page.add(open
                 ? Html::format("<p "
                                "class=\"body\">报名截止（%"
                                "1）前可以修改毕业学校、联系电话和家庭住址。中考准考证号、姓名、身份证号和测"
                                "试专业如需更正，请联系招生办公室。</p>\n",
                                {str(CalendarWords::deadline(c.registrationDeadline))})
                 : std::string(
                       "<p class=\"body\">报名已截止，报名信息不能再修改。如有错误请联系招生办公室。</p>\n"));

    // When the registration is closed and a photo exists, only the preview is shown, with no link
    // to upload another.
    if (m_context.settings.candidatePhotos) {
        page.add("<h2 class=\"heading-m\">照片</h2>\n");
        const bool hasPhoto = !value(*row, Photo).empty();
        if (hasPhoto)
            page.add("<figure class=\"photo-figure\"><img class=\"photo-preview\" src=\"/me/photo\" "
                     "alt=\"你的照片，准考证上印出的样子\"></figure>\n");
        if (open)
            page.add(hasPhoto ? "<p class=\"body\"><a href=\"/me/photo/upload\">重新上传照片</a></p>\n"
                              : "<p class=\"body\">准考证上要印你的照片。<a href=\"/me/photo/upload\" "
                                "class=\"link-strong\">上传照片</a></p>\n");
        else if (!hasPhoto)
            page.add("<p class=\"body\">还没有照片。请联系招生办公室。</p>\n");
    }
    page.add("<h2 class=\"heading-m\">专业测试准考证</h2>\n");
    // Before printStart the page shows the print window. From printStart up to and including
    // printEnd it offers the ticket download. After printEnd it says printing time has passed.
    if (now < c.printStart)
        page.add(Html::format("<p class=\"body\">准考证打印时间：%1。</p>\n",
                              {str(CalendarWords::window(c.printStart, c.printEnd))}));
    else if (now <= c.printEnd)
        page.add(Html::format(
            "<p class=\"body\">现在可以打印准考证（截至%1）。考场：%2</p>\n"
            "<p class=\"body\"><a href=\"/me/ticket.pdf\" class=\"button\" "
            "download>下载准考证（PDF）</a></p>\n"
            "<p class=\"body\">不能打开 PDF？<a href=\"/me/ticket\">在浏览器中打印准考证</a></p>\n",
            {str(CalendarWords::deadline(c.printEnd)),
             value(*row, Kc).empty() ? std::string("尚未安排") : value(*row, Kc)}));
    else
        page.add("<p class=\"body\">准考证打印时间已过。</p>\n");

    page.add("<h2 class=\"heading-m\">专业测试结果</h2>\n");
    // The result stays hidden while now is before printEnd. At printEnd exactly, the ticket can
    // still be printed and the result already shows.
    if (now < c.printEnd) {
        page.add(Html::format("<p class=\"body\">%1公布。</p>\n", {str(CalendarWords::day(c.printEnd))}));
    } else {
        const std::string verdict = value(*row, Ceshihege);
        page.add(Html::format("<p class=\"body\">专业测试结果：<strong>%1</strong></p>\n",
                              {verdict.empty() ? std::string("尚未公布") : verdict}));
        if (passed(*row)) {
            page.add("<h2 class=\"heading-m\">中考成绩</h2>\n");
            // Before scoreStart the page shows the date scores can be added. After that it shows
            // an add link if no score is stored, or the stored score with a change link.
            if (now < c.scoreStart) {
                page.add(
                    Html::format("<p class=\"body\">中考成绩公布后，请在%1起第一时间如实添加中考成绩。</p>\n",
                                 {str(CalendarWords::day(c.scoreStart))}));
            } else if (value(*row, Zkcj).empty()) {
                page.add(
                    "<p "
                    "class=\"body\">请如实添加你的中考成绩。不如实添加中考成绩的考生视为自动放弃资格。</p>\n"
                    "<p class=\"body\"><a href=\"/me/score\" role=\"button\" "
                    "class=\"button\">添加中考成绩</a></p>\n");
            } else {
                page.add(Html::format("<p class=\"body\">已添加的中考成绩：<strong>%1</strong></p>\n"
                                      "<p class=\"body\"><a href=\"/me/score\">修改中考成绩</a></p>\n",
                                      {value(*row, Zkcj)}));
            }
        }
    }
    return WebReply::page(page.render());
}

WebReply MyRegistrationPages::contact(WebRequest& request)
{
    const std::optional<CandidateRow> row = candidateOf(request);
    if (!row)
        return ProblemPages::sessionEnded();
    const ServerCalendar c = m_context.provider.calendar();
    // After the deadline the request is sent back to /me. The write callback below checks the
    // deadline again, because the form may have been loaded before it.
    if (Clock::currentDateTime() >= c.registrationDeadline)
        return WebReply::redirect("/me");
    const ProviderRules& rules = m_context.provider.rules();
    WebPage page = framed(request, "修改联系方式");
    page.setBackLink("/me");
    // Starts from the stored values. On a POST they are replaced by what the candidate typed, so a
    // page with errors shows the typed input.
    std::map<std::string, std::string> typed = {{nameOf(School), value(*row, School)},
                                                {nameOf(Tel), value(*row, Tel)},
                                                {nameOf(Addr), value(*row, Addr)}};
    if (request.isPost()) {
        std::vector<WebPage::Error> errors;
        for (int f : {School, Tel, Addr}) {
            // Each field is normalized before it is checked. Errors are keyed by field name, which
            // is how FormFields::text finds its message.
            typed[nameOf(f)] =
                RegistrationAnswers::normalized(f, QString::fromStdString(request.form.value(nameOf(f))));
            if (const auto p = RegistrationAnswers::problem(f, typed[nameOf(f)], rules))
                errors.push_back({nameOf(f), p->toStdString()});
        }
        if (errors.empty()) {
            bool closed = false;
            bool gone = false;
            const std::int64_t id = row->id;
            // Returning false from the callback writes nothing. The flags captured by reference
            // carry the reason back out to the code after the call.
            m_context.provider.write([&](CandidateWriter& writer, const ServerCalendar& calendar,
                                         const QDateTime& now) {
                // Uses the calendar and time that the write passes in, not the ones read earlier
                // in this request.
                if (now >= calendar.registrationDeadline) {
                    closed = true;
                    return false;
                }
                std::optional<CandidateRow> stored = writer.find(id);
                if (!stored) {
                    gone = true;
                    return false;
                }
                nlohmann::ordered_json changed = nlohmann::ordered_json::object();
                for (int f : {School, Tel, Addr}) {
                    // An emptied field is stored as absent rather than as an empty string.
                    const std::optional<std::string> v = typed[nameOf(f)].empty()
                                                             ? std::nullopt
                                                             : std::optional<std::string>(typed[nameOf(f)]);
                    // Only fields whose value differs from the stored one go into the audit change
                    // object. For example, changing just the phone gives an object with one key.
                    if (v != stored->values[f])
                        changed[nameOf(f)] = AuditChanges::value(v);
                    stored->values[f] = v;
                }
                // When nothing changed, nothing is written and no audit is recorded, yet the
                // candidate is still redirected with the saved notice.
                if (changed.empty())
                    return false;
                writer.setRegistration(id, *stored);
                writer.appendAudit(
                    WebAudit::entry(now, request.address, "web-correct", stored->values[KH], changed.dump()));
                return true;
            });
            if (gone)
                return ProblemPages::sessionEnded();
            if (closed)
                return ProblemPages::registrationClosed(m_context, false);
            return WebReply::redirect("/me?saved=contact");
        }
        page.setErrors(std::move(errors));
    }
    page.add("<h1 class=\"heading-l\">修改毕业学校和联系方式</h1>\n");
    page.add(FormFields::begin("/me/contact", m_context.cookie.csrfToken(request.session)));
    // The aggregate's fields, in order, are name, label, hint, value, inputMode, autocomplete,
    // maxLength and widthClass; spellcheck keeps its default of false.
    page.add(FormFields::text(page, {nameOf(School), "毕业学校", "", typed[nameOf(School)], "text",
                                     "organization", 0, "input-w20"}));
    page.add(FormFields::text(page, {nameOf(Tel), "联系电话", "手机号码或固定电话", typed[nameOf(Tel)], "tel",
                                     "tel", 0, "input-w20"}));
    page.add(FormFields::text(page, {nameOf(Addr), "家庭住址", "", typed[nameOf(Addr)], "text",
                                     "street-address", 0, "input-full"}));
    page.add(FormFields::button("保存修改"));
    page.add(FormFields::end());
    return WebReply::page(page.render());
}

WebReply MyRegistrationPages::score(WebRequest& request)
{
    const std::optional<CandidateRow> row = candidateOf(request);
    if (!row)
        return ProblemPages::sessionEnded();
    // The reason text is not shown here; the candidate is simply sent back to /me.
    if (scoreClosed(*row))
        return WebReply::redirect("/me");
    WebPage page = framed(request, "添加中考成绩");
    page.setBackLink("/me");
    // After a refusal, scoreCheck stores the score and the error in pending. They are shown here
    // once and then cleared.
    std::string typed =
        request.session.pending.count("error") ? request.session.pending["zkcj"] : value(*row, Zkcj);
    if (request.session.pending.count("error")) {
        page.setErrors({{"zkcj", request.session.pending["error"]}});
        request.session.pending.clear();
    }
    if (request.isPost()) {
        typed = request.form.value("zkcj");
        const QString normalized = Score::normalized(QString::fromStdString(typed));
        // A valid score goes into pending in normalized form. An invalid one redisplays the form
        // with the error, and pending is left unchanged.
        if (const auto problem = Score::problem(normalized, m_context.provider.rules().maxScoreTenths)) {
            page.setErrors({{"zkcj", problem->toStdString()}});
        } else {
            // The fresh key makes the save on the confirm page happen once, even if that form is
            // submitted twice.
            request.session.pending = {{"zkcj", normalized.toStdString()}, {"key", SessionCookie::newId()}};
            return WebReply::redirect("/me/score/check");
        }
    }
    page.add("<h1 class=\"heading-l\">添加中考成绩</h1>\n");
    page.add(FormFields::begin("/me/score", m_context.cookie.csrfToken(request.session)));
    page.add(FormFields::text(page, {"zkcj", "中考成绩", "按中考成绩通知单如实填写，例如 652 或 652.5", typed,
                                     "decimal", "off", 0, "input-w6"}));
    page.add(FormFields::button("继续"));
    page.add(FormFields::end());
    return WebReply::page(page.render());
}

WebReply MyRegistrationPages::scoreCheck(WebRequest& request)
{
    const std::optional<CandidateRow> row = candidateOf(request);
    if (!row)
        return ProblemPages::sessionEnded();
    auto& pending = request.session.pending;
    // Without a pending score, a POST goes to the done page, as happens when the confirm form is
    // submitted again after a save. A GET goes back to the form.
    if (!pending.count("zkcj") || !pending.count("key"))
        return WebReply::redirect(request.isPost() ? "/me/score/done" : "/me/score");
    if (request.isPost()) {
        const std::string key = "web-score:" + pending["key"];
        const std::string score = pending["zkcj"];
        std::optional<std::string> refusal;
        const std::int64_t id = row->id;
        m_context.provider.write(
            [&](CandidateWriter& writer, const ServerCalendar& calendar, const QDateTime& now) {
                // The key was already stored by an earlier submission, so nothing is written.
                // refusal stays empty and the handler goes on to the done page.
                if (writer.storedAnswer(key))
                    return false;
                ChangeLog::Change change;
                change.kind = ChangeLog::Change::Kind::Update;
                change.id = id;
                change.values.emplace_back(Zkcj, score);
                CandidateRow stored;
                // update() returns a refusal message or nothing, and fills `stored`. The audit
                // entry carries the refusal, and it is appended before the callback decides
                // whether to return true.
                refusal = m_context.provider.update(writer, change, now, calendar, stored);
                writer.appendAudit(WebAudit::entry(
                    now, request.address, "update", stored.values[KH],
                    nlohmann::ordered_json{{"id", id}, {"zkcj", AuditChanges::value(score)}}.dump(),
                    refusal));
                if (refusal)
                    return false;
                // Records the key so a repeated submission stops at storedAnswer above.
                writer.storeAnswer(key, "", "{}");
                return true;
            },
            key);
        if (refusal) {
            // pending is replaced with the score and the error and no "key", so the score page
            // shows the error and a new key is issued on the next valid entry.
            pending = {{"zkcj", score}, {"error", *refusal}};
            return WebReply::redirect("/me/score");
        }
        pending.clear();
        return WebReply::redirect("/me/score/done");
    }
    WebPage page = framed(request, "确认中考成绩");
    page.setBackLink("/me/score");
    // The pending score is escaped by Html::format before it is shown.
    page.add(Html::format(R"(<h1 class="heading-l">确认中考成绩</h1>
<dl class="summary">
<div class="summary-row"><dt class="summary-key">中考成绩</dt><dd class="summary-value">%1</dd><dd class="summary-actions"><a href="/me/score">更改<span class="visually-hidden">中考成绩</span></a></dd></div>
</dl>
<p class="body">请确认与中考成绩通知单一致。不如实添加中考成绩的考生视为自动放弃资格。</p>
)",
                          {pending["zkcj"]}));
    page.add(FormFields::begin("/me/score/check", m_context.cookie.csrfToken(request.session)));
    page.add(FormFields::button("确认并保存"));
    page.add(FormFields::end());
    return WebReply::page(page.render());
}

WebReply MyRegistrationPages::scoreDone(WebRequest& request)
{
    // Shows the stored score read from the row, not the pending value.
    const std::optional<CandidateRow> row = candidateOf(request);
    if (!row)
        return ProblemPages::sessionEnded();
    WebPage page = framed(request, "中考成绩已保存");
    page.add(Html::format(R"(<div class="panel panel-confirmation">
<h1 class="panel-title">中考成绩已保存</h1>
<div class="panel-body">中考成绩<br><strong>%1</strong></div>
</div>
<p class="body">请等待录取通知。</p>
<p class="body"><a href="/me">返回我的报名</a></p>
)",
                          {value(*row, Zkcj)}));
    return WebReply::page(page.render());
}
