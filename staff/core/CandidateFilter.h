#pragma once

#include <QString>

#include <optional>

// What the list route filters by; a member left out matches every candidate. An empty text
// matches the candidates who have none (no room yet, no verdict yet).
struct CandidateFilter
{
    std::optional<QString> zhuanye;
    std::optional<QString> kc;
    std::optional<QString> ceshihege;
    bool noPhoto = false;
    bool noScore = false;

    bool operator==(const CandidateFilter&) const = default;
};
