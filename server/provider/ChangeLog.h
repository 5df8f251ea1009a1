#pragma once

#include "base/wire/ChangeLog.h"

// A decoded apply request with its fields as the candidate table's positions (CandidateSchema).
using ChangeLog = wire::BasicChangeLog<int>;
