#pragma once

#include "http/RequestHandler.h"

#include <string>

class Account;
class CandidateProvider;
class LoginThrottle;

// The HTTP face of TServerMethods1/DataSetProvider1: screening, the account, routing and
// the JSON of apply. Knows nothing of sockets, so every refusal is testable directly.
class ProviderHandler : public RequestHandler
{
public:
    ProviderHandler(CandidateProvider& provider, Account& account, std::size_t maxBodyBytes);

    // Counts wrong accounts per client address and refuses a blocked one with 429 before
    // its account is looked at. With keyOnForwardedFor, a request from a loopback peer (a
    // proxy on this computer) is counted under the last address of its X-Forwarded-For.
    void setThrottle(LoginThrottle* throttle, bool keyOnForwardedFor = false);

    std::optional<HttpResponse> screen(const HttpRequest& head) override;
    HttpResponse handle(const HttpRequest& request) override;

    // "/datasnap/TServerMethods1/DataSetProvider1/"
    static std::string pathPrefix();

private:
    bool authorised(const HttpRequest& request);
    std::string clientAddress(const HttpRequest& request) const;
    HttpResponse route(const HttpRequest& request);
    HttpResponse rows(const HttpRequest& request);
    HttpResponse apply(const HttpRequest& request);
    HttpResponse photo(std::string_view key);

    CandidateProvider& m_provider;
    Account& m_account;
    std::size_t m_maxBodyBytes;
    LoginThrottle* m_throttle = nullptr;
    bool m_keyOnForwardedFor = false;
};
