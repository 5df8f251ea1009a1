#pragma once

#include <string>

// How many candidates of one subject, room and verdict had their personal data erased: what the
// office's counts keep of them. Values trimmed as the counts compare them, "" for none.
struct ErasedCount
{
    std::string zhuanye;
    std::string kc;
    std::string ceshihege;
    int count = 0;
};
