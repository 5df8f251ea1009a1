#pragma once

#include "server/provider/ProviderRules.h"
#include "server/store/CandidateRow.h"

#include <QtGlobal>

#include <optional>
#include <string>

// The rules a registration's columns (KH to zhuanye) must keep, for a candidate's insertion and
// for a staff correction alike: required fields filled, the exam number's form, widths, a name
// with a Han character, the identity number's check (each rule itself in base/rules). Whether the
// KH is taken is the store's to say.
namespace RegistrationCheck {

// Why `row` may not be stored, in words a candidate understands; nothing when it may. On success
// the check character of `sfz` is spelt X and `sex` is set from the identity number (null when it
// does not tell).
std::optional<std::string> check(CandidateRow& row, const ProviderRules& rules);

// The number of characters in UTF-8 text (the widths are in characters, not bytes).
qsizetype characters(const std::string& utf8);

} // namespace RegistrationCheck
