#pragma once

#include <QString>

struct StaffActor;

// One line on stderr (the journal, under systemd) per staff import, export and write: the
// account, where it came from, what it did and how many rows. Never a password or an identity
// number: callers pass counts and file names only.
namespace StaffLog {

void write(const StaffActor& actor, const QString& what);

} // namespace StaffLog
