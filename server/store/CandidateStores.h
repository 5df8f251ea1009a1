#pragma once

#include <QString>

#include <memory>

class CandidateStore;
class ServerSettings;

// The store the settings choose: the SQLite file, or a PostgreSQL database.
namespace CandidateStores {

// Opens it, creating the schema when missing; throws DatabaseError, or Exception for bad settings.
std::unique_ptr<CandidateStore> open(const ServerSettings& settings);
// Where it lives, for messages: the file, or the database without the password.
QString describe(const ServerSettings& settings);

} // namespace CandidateStores
