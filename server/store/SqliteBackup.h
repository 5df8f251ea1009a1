#pragma once

#include <QString>

#include <cstdint>

// A consistent copy of a live SQLite database, taken with SQLite's online backup while servers
// keep writing to it: the copy is the database as of one commit.
class SqliteBackup
{
public:
    struct Summary
    {
        std::int64_t candidates = 0;
        std::int64_t photos = 0;
    };

    // Writes the copy to `target`, a new file (owner-only) in rollback-journal mode, so that it is
    // complete on its own, and checks it. Refuses an existing target; throws DatabaseError.
    static Summary run(const QString& source, const QString& target);
};
