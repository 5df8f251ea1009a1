#pragma once

#include "server/http/RequestHandler.h"
#include "server/security/Authenticator.h"

#include <string>

class CandidateProvider;
class LoginThrottle;
class StaffHandler;

// The HTTP face of TServerMethods1/DataSetProvider1: screening, the account, routing and
// the JSON of apply. Knows nothing of sockets, so every refusal is testable directly.
// Requests under StaffHandler::pathPrefix() go, once screened and authenticated here, to the
// staff handler; an account that is not a staff account gets 403 there, whatever the path.
class ProviderHandler : public RequestHandler
{
public:
    ProviderHandler(CandidateProvider& provider, Authenticator& accounts, std::size_t maxBodyBytes);

    // The staff routes, with their own (larger) body limit: a body above the provider's limit is
    // read only once its account has been found to be a staff account.
    void setStaffHandler(StaffHandler* staff, std::size_t maxBodyBytes);

    // Counts wrong accounts per client address and refuses a blocked one with 429 before
    // its account is looked at. With keyOnForwardedFor, a request from a loopback peer (a
    // proxy on this computer) is counted under the last address of its X-Forwarded-For.
    void setThrottle(LoginThrottle* throttle, bool keyOnForwardedFor = false);

    std::optional<HttpResponse> screen(const HttpRequest& head) override;
    HttpResponse handle(const HttpRequest& request) override;

    // "/datasnap/TServerMethods1/DataSetProvider1/"
    static std::string pathPrefix();

private:
    std::optional<Identity> identify(const HttpRequest& request);
    std::size_t bodyLimit(const HttpRequest& request) const;
    std::string clientAddress(const HttpRequest& request) const;
    HttpResponse route(const HttpRequest& request, const Identity& who);
    HttpResponse rows(const HttpRequest& request);
    HttpResponse apply(const HttpRequest& request, const Identity& who);
    HttpResponse photo(std::string_view key);

    CandidateProvider& m_provider;
    Authenticator& m_accounts;
    std::size_t m_maxBodyBytes;
    StaffHandler* m_staff = nullptr;
    std::size_t m_maxStaffBodyBytes = 0;
    LoginThrottle* m_throttle = nullptr;
    bool m_keyOnForwardedFor = false;
};
