/*
 * Builds both edit masks from the schema's column widths, each ending in the same blank-character
 * suffix.
 */
#include "base/candidate/EntryMasks.h"

#include "base/candidate/CandidateSchema.h"

namespace EntryMasks {

namespace {
const QString Blanks = QStringLiteral(";1; ");
} // namespace

QString examNumber()
{
    return QString(CandidateSchema::ExamNumberWidth, QLatin1Char('0')) + Blanks;
}

QString identityNumber()
{
    // One digit fewer than the width, so that the check character fills the last place.
    return QString(CandidateSchema::IdentityNumberWidth - 1, QLatin1Char('0')) + QStringLiteral(">a<") +
           Blanks;
}

} // namespace EntryMasks
