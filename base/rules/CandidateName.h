#pragma once

#include <QString>

#include <optional>

// The candidate's name (column studentname) as the identity card has it: Chinese, so at least one
// Han character. A name of digits alone is a number typed into the wrong entry.
namespace CandidateName {

// Why a filled name cannot be a candidate's, in words a candidate understands; nothing when it
// can, and nothing for a blank one (whether a name is required is the server's setting).
std::optional<QString> problem(QStringView name);

} // namespace CandidateName
