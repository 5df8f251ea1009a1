#pragma once

#include "server/http/Controller.h"

#include <cstddef>
#include <string>

class CandidateProvider;

// TServerMethods1/DataSetProvider1 over HTTP: the table's rows, the apply of a change log and a
// candidate's photo, for any account (the candidate computers' or a staff member's).
class ProviderController : public Controller
{
public:
    // maxBodyBytes: the largest change log.
    ProviderController(CandidateProvider& provider, std::size_t maxBodyBytes);

    // "/datasnap/TServerMethods1/DataSetProvider1/"
    static std::string pathPrefix();

    RouteScope scope() const override;
    std::vector<Route> routes() const override;
    HttpResponse serve(const RouteCall& call) override;

private:
    enum Action
    {
        Rows,
        Apply,
        Photo,
    };

    HttpResponse rows(const HttpRequest& request);
    HttpResponse apply(const HttpRequest& request, const Caller& who);
    HttpResponse photo(std::string_view key, const Caller& caller);

    CandidateProvider& m_provider;
    std::size_t m_maxBodyBytes;
};
