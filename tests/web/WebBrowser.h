#pragma once

#include <QString>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class SSLClient;
}

// What a browser does with the web front, as far as a test needs: one cookie jar, forms posted as
// a browser posts them (with the page's token and the page's origin), no redirect followed by itself.
class WebBrowser
{
public:
    struct Page
    {
        int status = 0;
        std::string body;
        std::string location;
        std::multimap<std::string, std::string> headers;

        QString text() const { return QString::fromStdString(body); }
        bool contains(const QString& s) const { return text().contains(s); }
        std::string header(const std::string& name) const;
    };

    WebBrowser(const QString& host, quint16 port);
    ~WebBrowser();

    Page get(const std::string& path, const std::vector<std::pair<std::string, std::string>>& headers = {});
    // The fields as a form sends them; the last page's token goes with them unless `fields` has one.
    Page post(const std::string& path, std::vector<std::pair<std::string, std::string>> fields,
              const std::vector<std::pair<std::string, std::string>>& headers = {});
    // A form with a file, as multipart/form-data, with the last page's token.
    Page postFile(const std::string& path, std::vector<std::pair<std::string, std::string>> fields,
                  const std::string& fileField, const std::string& fileName, const std::string& bytes);
    // GET, then follow one 303 the way a browser does.
    Page follow(const Page& page);
    // The registration's pages up to the check page, filled in as a candidate does (subject 6,
    // a school, phone and address); true when the check page is shown.
    bool fillInRegistration(const std::string& kh, const std::string& name, const std::string& sfz);

    // The token of the last page that had a form.
    std::string csrf() const { return m_csrf; }
    std::string cookie() const { return m_cookie; }
    void setCookie(std::string value) { m_cookie = std::move(value); }
    std::string origin() const;

private:
    Page finish(int status, std::string body, const std::multimap<std::string, std::string>& headers);

    std::unique_ptr<httplib::SSLClient> m_client;
    std::string m_host;
    quint16 m_port;
    std::string m_cookie;
    std::string m_csrf;
};
