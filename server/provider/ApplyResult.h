#pragma once

#include "server/store/CandidateRow.h"

#include <string>
#include <vector>

struct ApplyResult
{
    struct Result
    {
        enum class Status
        {
            Applied,
            Failed,
            Skipped
        };
        Status status = Status::Skipped;
        std::string reason; // failed: for the candidate, in Chinese
        CandidateRow row;   // applied: the row as now stored
    };

    int errorCount = 0;
    std::vector<Result> results; // one per change, in order
};
