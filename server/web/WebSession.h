#pragma once

#include <cstdint>
#include <map>
#include <string>

// What the web front keeps of one browser between its requests. It lives in that browser's
// cookie, sealed (encrypted and authenticated) with a key every server of the database shares, so
// any server can take the next request and none keeps a session in its memory. Nothing of it is
// stored before the candidate submits.
struct WebSession
{
    std::string id;               // random; the session's CSRF token is derived from it
    std::int64_t createdMs = 0;   // the absolute limit runs from here
    std::int64_t seenMs = 0;      // the idle limit from here
    std::int64_t candidateId = 0; // signed in as that candidate; 0: not signed in
    std::int64_t epoch = 0;       // the candidate's session epoch at sign-in (CandidateAccess)
    bool consented = false;       // the notice was read and both confirmations given
    // The registration so far, by field name, and the key its submit goes under (one submit per
    // registration, whatever the back button does).
    std::map<std::string, std::string> answers;
    std::string submitKey;
    // A score or a correction waiting on its check page.
    std::map<std::string, std::string> pending;

    bool signedIn() const { return candidateId > 0; }
};
