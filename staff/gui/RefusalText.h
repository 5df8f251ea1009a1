#pragma once

#include <QString>

class StaffRefusal;

// How the console words a refusal of the server: what was refused, the server's reason and, for
// an import, its problems with their files and lines.
namespace RefusalText {
// At most maxProblems problems are listed; the rest are counted.
QString of(const QString& what, const StaffRefusal& refusal, int maxProblems = 20);
} // namespace RefusalText
