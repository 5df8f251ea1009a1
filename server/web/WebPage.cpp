/*
 * Builds one complete HTML document around a page's own content. The setters only record the
 * frame's options: the sign-out token, the back link, the errors, an extra style sheet and the
 * idle time. add() appends ready markup, and render() assembles the parts in a fixed order: head,
 * masthead, sign-out form, back link, error summary, content, footer. Values in the frame pass
 * through Html::format, while m_content goes in as given. render() changes nothing, so it can be
 * called more than once with the same result.
 */
#include "server/web/WebPage.h"

#include "server/web/Html.h"

WebPage::WebPage(std::string title) : m_title(std::move(title)) {}

void WebPage::setSignedIn(const std::string& csrfToken)
{
    m_signedIn = true;
    m_csrf = csrfToken;
}

void WebPage::setBackLink(std::string href, std::string text)
{
    m_backHref = std::move(href);
    m_backText = std::move(text);
}

void WebPage::setErrors(std::vector<Error> errors)
{
    m_errors = std::move(errors);
}

// A linear scan that stops at the first match, so a field with two errors shows only its first
// message here, while the summary lists both.
std::string WebPage::errorFor(const std::string& field) const
{
    for (const Error& e : m_errors) {
        if (e.field == field)
            return e.message;
    }
    return {};
}

void WebPage::add(std::string markup)
{
    m_content += markup;
}

std::string WebPage::render() const
{
    std::string out;
    // The extra 2048 bytes leave room for the fixed frame, so the appends below seldom reallocate.
    out.reserve(m_content.size() + 2048);
    // With any error the title gains a prefix: a page titled "报名" with one error becomes "错误：报名 -
    // " followed by SiteName.
    const std::string title =
        (m_errors.empty() ? std::string() : std::string("错误：")) + m_title + " - " + SiteName;
    out += Html::format(R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>%1</title>
<link rel="icon" href="/assets/icon.svg" type="image/svg+xml">
<link rel="stylesheet" href="/assets/site.css">
<script src="/assets/site.js" defer></script>
)",
                        {title});
    if (!m_styleSheet.empty())
        out += Html::format("<link rel=\"stylesheet\" href=\"%1\">\n", {m_styleSheet});
    // Zero or less, the default, writes no tag, so pages without a timed session carry no idle
    // hint.
    if (m_idleSeconds > 0)
        out += Html::format("<meta name=\"session-idle-seconds\" content=\"%1\">\n",
                            {std::to_string(m_idleSeconds)});
    out += Html::format(R"(</head>
<body>
<a href="#main" class="skip-link">跳到正文</a>
<header class="masthead">
<div class="wrap masthead-inner">
<a href="/" class="brand">%1</a>
)",
                        {SiteName});
    // The sign-out form is a POST of its own, so it carries the session's token like any other
    // POST.
    if (m_signedIn)
        out += Html::format(R"(<form method="post" action="/sign-out" class="sign-out">
<input type="hidden" name="csrf" value="%1">
<button type="submit" class="link-button">退出</button>
</form>
)",
                            {m_csrf});
    out += "</div>\n</header>\n<div class=\"wrap\">\n";
    if (!m_backHref.empty())
        out += Html::format("<a href=\"%1\" class=\"back-link\">%2</a>\n", {m_backHref, m_backText});
    out += "<main id=\"main\" class=\"main\">\n";
    if (!m_errors.empty()) {
        out += R"(<div class="error-summary" role="alert" tabindex="-1" aria-labelledby="error-summary-title">
<h2 id="error-summary-title" class="error-summary-title">)";
        // One error gets its own fixed wording; three errors go through format and read "有 3
        // 处需要修改".
        out += m_errors.size() == 1 ? std::string("有 1 处需要修改")
                                    : Html::format("有 %1 处需要修改", {std::to_string(m_errors.size())});
        out += "</h2>\n<ul class=\"error-summary-list\">\n";
        // Each link jumps to "#" plus the field, so a field must match its input's id for the link
        // to land.
        for (const Error& e : m_errors)
            out += Html::format("<li><a href=\"#%1\">%2</a></li>\n", {e.field, e.message});
        out += "</ul>\n</div>\n";
    }
    // The content is appended unescaped; it depends on add() being given markup already built with
    // Html::format.
    out += m_content;
    out += R"(</main>
</div>
<footer class="footer">
<div class="wrap">
<p>霁川中学招生办公室。报名信息只用于本校特长生专业测试的录取工作。</p>
</div>
</footer>
</body>
</html>
)";
    return out;
}
