#pragma once

#include <string>
#include <vector>

// One page of the web front: the frame every page shares (masthead, the sign-out button when
// signed in, a back link, the error summary, the footer) around the page's own content. Content is
// markup built with Html::format, so every value in it is escaped already.
class WebPage
{
public:
    struct Error
    {
        std::string field;   // the id of the input the message belongs to
        std::string message; // plain text
    };

    explicit WebPage(std::string title);

    // Adds the sign-out button (a form of its own, with the session's token).
    void setSignedIn(const std::string& csrfToken);
    void setBackLink(std::string href, std::string text = "返回");
    // A stylesheet of the page's own after the site's (an address of this site).
    void setStyleSheet(std::string href) { m_styleSheet = std::move(href); }
    // A page of a session that ends after that long without activity: its script warns before.
    void setSessionIdleSeconds(long long seconds) { m_idleSeconds = seconds; }
    // The summary at the top links to each field; the title says there are errors.
    void setErrors(std::vector<Error> errors);
    const std::vector<Error>& errors() const { return m_errors; }
    // The message of the first error of that field, or empty.
    std::string errorFor(const std::string& field) const;

    void add(std::string markup);
    std::string render() const;

    static constexpr const char* SiteName = "霁川中学特长生网上报名";

private:
    std::string m_title;
    std::string m_csrf;
    bool m_signedIn = false;
    std::string m_backHref;
    std::string m_backText;
    std::vector<Error> m_errors;
    std::string m_content;
    long long m_idleSeconds = 0;
    std::string m_styleSheet;
};
