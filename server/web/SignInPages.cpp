/*
 * Serves sign-in, sign-out and the signed-out page. signIn throttles each POST per address and per
 * typed exam number, looks the candidate up and checks the typed 查询码 against the stored hash. On
 * success it replaces the session with a fresh one that carries the candidate's id and current
 * session epoch. On failure it logs the attempt and shows one refusal for a wrong number and a
 * wrong code alike. signOut raises that epoch in the store and clears the cookie.
 */
#include "server/web/SignInPages.h"

#include "base/candidate/CandidateSchema.h"
#include "base/core/Clock.h"
#include "base/rules/ExamNumber.h"
#include "server/store/CandidateAccess.h"
#include "server/store/CandidateRow.h"
#include "server/store/CandidateStore.h"
#include "server/store/CandidateWriter.h"
#include "server/web/AccessCode.h"
#include "server/web/FormFields.h"
#include "server/web/Html.h"
#include "server/web/ProblemPages.h"
#include "server/web/RegistrationAnswers.h"
#include "server/web/SessionCookie.h"
#include "server/web/WebContext.h"
#include "server/web/WebPage.h"
#include "server/web/WebRequest.h"
#include "server/web/WebThrottle.h"

#include <cstdio>

namespace {
// What the candidate typed, made safe for one log line.
QString printable(const std::string& text)
{
    // Keeps only the first 24 characters and turns each non-printable one into '?', so a typed
    // newline or control character cannot split or forge a log line.
    QString out;
    for (const QChar c : QString::fromStdString(text).left(24))
        out += c.isPrint() ? c : QChar(u'?');
    return out;
}

void logRefusal(const std::string& address, const std::string& kh)
{
    const QString line =
        QStringLiteral("talentreg-server：网上报名拒绝了来自 %1 的登录“%2”：准考证号或查询码不正确")
            .arg(QString::fromStdString(address), printable(kh));
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

WebReply SignInPages::signIn(WebRequest& request)
{
    WebPage page("登录");
    page.setBackLink("/");
    std::string typedKh;
    if (request.isPost()) {
        // The normalized number is both a throttle key and the value shown back in the field after
        // a refusal. The code is never shown back.
        typedKh = RegistrationAnswers::normalized(CandidateSchema::KH,
                                                  QString::fromStdString(request.form.value("KH")));
        const std::optional<std::string> code =
            AccessCode::normalized(QString::fromStdString(request.form.value("code")));

        const std::vector<WebThrottle::Counter> counters = {
            {m_context.throttle.keyFor("signin-address", LoginThrottle::keyOf(request.address)),
             m_context.settings.signInPerAddress},
            {m_context.throttle.keyFor("signin-kh", typedKh), m_context.settings.signInPerExamNumber}};
        // A non-zero result is the time, in milliseconds since the epoch, until which tries are
        // refused; either counter alone can trigger it.
        if (const std::int64_t until = m_context.throttle.attempt(counters))
            return ProblemPages::tooManyTries(QDateTime::fromMSecsSinceEpoch(until),
                                              Clock::currentDateTime());

        // The same work for an unknown number as for a known one: one lookup, one hash, one compare.
        std::optional<CandidateRow> row;
        // Only well-formed numbers are looked up; for any other number id stays 0.
        if (ExamNumber::isValid(typedKh))
            row = m_context.store.candidateByKH(typedKh);
        const std::int64_t id = row ? row->id : 0;
        const CandidateAccess access = m_context.store.access(id);
        static const std::string Decoy(64, '0');
        // AccessCode::matches comes first and always runs: with a fixed code when none normalized,
        // and with a fixed decoy hash when none is stored. Only after it do the row, code and
        // stored-hash checks apply, and ok needs all four.
        const bool ok =
            AccessCode::matches(m_context.secrets.accessCode, id, code.value_or(std::string(10, '2')),
                                access.codeHash.empty() ? Decoy : access.codeHash) &&
            row && code && !access.codeHash.empty();
        if (ok) {
            // A success passes the same two counters to forgive.
            m_context.throttle.forgive(counters);
            // A new session at every sign-in: whatever id the browser had before is not kept.
            WebSession fresh;
            fresh.id = SessionCookie::newId();
            fresh.createdMs = fresh.seenMs = Clock::currentMSecsSinceEpoch();
            fresh.candidateId = id;
            fresh.epoch = access.sessionEpoch;
            // Replacing the whole session also drops any consent, answers and submit key the
            // browser had.
            request.session = fresh;
            return WebReply::redirect("/me");
        }
        logRefusal(request.address, typedKh);
        // The refusal is attached to the KH field whichever part was wrong.
        page.setErrors({{"KH", Refusal}});
    }
    page.add(R"(<h1 class="heading-l">登录查询报名</h1>
<p class="body">用中考准考证号和报名成功时得到的查询码登录。</p>
)");
    page.add(FormFields::begin("/sign-in", m_context.cookie.csrfToken(request.session)));
    page.add(FormFields::text(page,
                              {"KH", "中考准考证号", "12位数字", typedKh, "numeric", "off", 0, "input-w12"}));
    page.add(R"(<div class="field">
<label class="label" for="code">查询码</label>
<p class="hint" id="code-hint">10位字母和数字，不区分大小写</p>
<input class="input input-w12 code-input" id="code" name="code" type="password" autocomplete="off" autocapitalize="characters" spellcheck="false" aria-describedby="code-hint" data-reveal="显示查询码" data-conceal="隐藏查询码">
</div>
)");
    page.add(FormFields::button("登录"));
    page.add(FormFields::end());
    page.add("<p class=\"body\"><a href=\"/forgot-code\">忘记查询码？</a></p>\n");
    return WebReply::page(page.render(), request.isPost() ? 200 : 200);
}

WebReply SignInPages::signOut(WebRequest& request)
{
    // Every session of this candidate ends, on every server: the epoch they were signed in under
    // is over.
    if (const std::int64_t id = request.session.candidateId) {
        m_context.store.write([id](CandidateWriter& writer) {
            CandidateAccess access = writer.access(id);
            // Returns without writing only when the record has no hash and its origin is Computer.
            // Every other record has its epoch raised, including one without a hash.
            if (access.codeHash.empty() && access.origin == CandidateAccess::Origin::Computer)
                return; // no record to raise: nobody can be signed in without a code
            ++access.sessionEpoch;
            writer.setAccess(access);
        });
    }
    WebReply r = WebReply::redirect("/signed-out");
    // The cookie is cleared even when no candidate was signed in.
    r.session = WebReply::Session::Clear;
    return r;
}

WebReply SignInPages::signedOut(WebRequest&)
{
    WebPage page("你已退出");
    page.add(R"(<h1 class="heading-l">你已退出</h1>
<p class="body">在公共电脑上，请关闭浏览器。</p>
<p class="body"><a href="/sign-in">重新登录</a></p>
)");
    WebReply r = WebReply::page(page.render());
    // Leave sends no Set-Cookie, so this page does not start a new session cookie after signOut
    // cleared it.
    r.session = WebReply::Session::Leave;
    return r;
}
