#pragma once

#include "server/http/Controller.h"

#include <cstddef>

class CandidateProvider;
class CandidateStore;
struct StaffActor;

// The staff's operations over HTTP, under /datasnap/staff/ (docs/protocol.md, "Staff
// operations"): the same code paths as the server's staff commands. Every route needs a staff
// account, and so does being told that a path under the scope does not exist.
class StaffController : public Controller
{
public:
    // maxBodyBytes: the staff routes' own body limit (an import's file).
    StaffController(CandidateStore& store, CandidateProvider& provider, std::size_t maxBodyBytes);

    RouteScope scope() const override;
    std::vector<Route> routes() const override;
    HttpResponse serve(const RouteCall& call) override;

private:
    enum Action
    {
        Account,
        List,
        Counts,
        Correct,
        Delete,
        Results,
        ImportResults,
        ImportPhotos,
        ExportCsv,
        ExportXlsx,
        CalendarShow,
        CalendarStore,
        CalendarClear,
        IssueAccessCode,
        Revision,
        AuditList,
        Batch,
        AccountList,
        AccountAdd,
        AccountDisable,
        AccountPassword,
        ErasePersonalData,
    };

    HttpResponse run(Action action, const RouteCall& call, const StaffActor& actor);
    HttpResponse list(const RouteCall& call);
    HttpResponse counts();
    HttpResponse issueAccessCode(const RouteCall& call, const StaffActor& actor);
    HttpResponse correct(const RouteCall& call, const StaffActor& actor);
    HttpResponse remove(const RouteCall& call, const StaffActor& actor);
    HttpResponse results(const RouteCall& call, const StaffActor& actor);
    HttpResponse importResults(const RouteCall& call, const StaffActor& actor);
    HttpResponse importPhotos(const RouteCall& call, const StaffActor& actor);
    HttpResponse exportFile(bool xlsx, const StaffActor& actor);
    HttpResponse storeCalendar(const RouteCall& call, const StaffActor& actor);
    HttpResponse calendar();
    HttpResponse auditList(const RouteCall& call);
    HttpResponse batch(const RouteCall& call, const StaffActor& actor);
    HttpResponse accounts();
    HttpResponse addAccount(const RouteCall& call, const StaffActor& actor);
    HttpResponse disableAccount(const RouteCall& call, const StaffActor& actor);
    HttpResponse resetPassword(const RouteCall& call, const StaffActor& actor);
    HttpResponse erasePersonalData(const RouteCall& call, const StaffActor& actor);

    CandidateStore& m_store;
    CandidateProvider& m_provider;
    std::size_t m_maxBodyBytes;
};
