#pragma once

#include "server/http/HttpRequest.h"
#include "server/http/HttpResponse.h"
#include "server/security/Authenticator.h"

#include <string>
#include <string_view>

class CandidateProvider;
class CandidateStore;
struct StaffActor;

// The staff's operations over HTTP, under /datasnap/staff/ (docs/protocol.md, "Staff
// operations"): the same code paths as the server's staff commands. ProviderHandler screens and
// authenticates every request and passes only those of a staff account here.
class StaffHandler
{
public:
    StaffHandler(CandidateStore& store, CandidateProvider& provider);

    HttpResponse handle(const HttpRequest& request, const Identity& who);

    // "/datasnap/staff/"
    static std::string pathPrefix();
    // The prefix, or the path without its final slash.
    static bool isStaffPath(std::string_view path);

private:
    HttpResponse route(const HttpRequest& request, std::string_view operation, const StaffActor& actor);
    HttpResponse list(const HttpRequest& request);
    HttpResponse counts();
    HttpResponse correct(const HttpRequest& request, const StaffActor& actor);
    HttpResponse remove(const HttpRequest& request, const StaffActor& actor);
    HttpResponse results(const HttpRequest& request, const StaffActor& actor);
    HttpResponse importResults(const HttpRequest& request, const StaffActor& actor);
    HttpResponse importPhotos(const HttpRequest& request, const StaffActor& actor);
    HttpResponse exportFile(std::string_view format, const StaffActor& actor);
    HttpResponse calendar(const HttpRequest& request, const StaffActor& actor);
    HttpResponse issueAccessCode(const HttpRequest& request, const StaffActor& actor);

    CandidateStore& m_store;
    CandidateProvider& m_provider;
};
