#pragma once

#include <string>

class CandidateStore;

// The keys of the web front: one secret in the database's shared settings, made by the first
// server that needs it, so every server of the database seals and opens the same cookies and
// hashes 查询码 alike. Each use has its own key derived from it.
struct WebSecrets
{
    std::string sessionSeal;
    std::string csrf;
    std::string accessCode;
    std::string throttle;

    // Reads the secret, making it first when the database has none. Throws DatabaseError.
    static WebSecrets load(CandidateStore& store);

    static constexpr const char* SettingName = "web.secret";
};
