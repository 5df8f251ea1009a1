#include "server/store/CandidateStores.h"

#include "server/ServerSettings.h"
#include "server/store/PgCandidateStore.h"
#include "server/store/SqliteCandidateStore.h"

namespace CandidateStores {

std::unique_ptr<CandidateStore> open(const ServerSettings& settings)
{
    if (settings.databaseBackend() == ServerSettings::Backend::Postgresql) {
        // A connection for each handler call at once, and a few for the web front and the staff's
        // long reads beside them.
        constexpr int Beside = 4;
        return std::make_unique<PgCandidateStore>(settings.postgresqlConnection(),
                                                  settings.httpLimits().workerThreads + Beside);
    }
    return std::make_unique<SqliteCandidateStore>(settings.databasePath());
}

QString describe(const ServerSettings& settings)
{
    if (settings.databaseBackend() == ServerSettings::Backend::Postgresql)
        return PgCandidateStore::describe(settings.postgresqlConnection());
    return settings.databasePath();
}

} // namespace CandidateStores
