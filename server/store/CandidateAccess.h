#pragma once

#include <cstdint>
#include <string>

// How a candidate came into the table and how they sign in to the web front. A candidate with no
// such record registered at a school computer and has no 查询码 yet.
struct CandidateAccess
{
    enum class Origin
    {
        Computer, // a school computer, through the candidate computers' account
        Web,      // the candidate web front
        Office    // entered by the admission office
    };

    std::int64_t candidateId = 0;
    Origin origin = Origin::Computer;
    // The 查询码's keyed hash (hex); empty while none was issued. The code itself is never stored.
    std::string codeHash;
    std::string codeIssuedAt; // ISO 8601 with the UTC offset
    std::string codeIssuedBy; // "web" at registration, or the staff account that reissued it
    // Raised by every sign-out and every reissue: sessions signed in under an older value end.
    std::int64_t sessionEpoch = 0;

    static const char* originName(Origin origin)
    {
        return origin == Origin::Web ? "web" : origin == Origin::Office ? "office" : "computer";
    }
    static Origin originFromName(std::string_view name)
    {
        return name == "web" ? Origin::Web : name == "office" ? Origin::Office : Origin::Computer;
    }
};
