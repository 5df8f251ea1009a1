#pragma once

#include "server/provider/ProviderRules.h"
#include "server/store/CandidateRow.h"
#include "server/web/WebPage.h"

#include <QString>

#include <map>
#include <string>
#include <vector>

class FormBody;

// A registration's answers as the web front's pages collect them, by the candidate table's field
// names, checked page by page with the server's rules (the same the submit applies) and made
// into the row the provider inserts.
class RegistrationAnswers
{
public:
    using Answers = std::map<std::string, std::string>;

    // The pages and the fields each asks for.
    enum class Page
    {
        Identity, // exam number, name, identity number
        Subject,
        Contact // school, phone, address
    };
    static std::vector<int> fieldsOf(Page page);

    // Reads the page's fields from the form into `answers` (normalised: full-width digits and
    // spaces in numbers, a lower-case x) and returns the refusals, each beside its field; the
    // typed values are kept in `answers` either way, so the page shows them again.
    static std::vector<WebPage::Error> take(Page page, const FormBody& form, const ProviderRules& rules,
                                            Answers& answers);
    // Whether every page has been answered without a refusal standing.
    static bool complete(const Answers& answers, const ProviderRules& rules);
    // The first page with a field still missing or refused, for a check page reached too early.
    static Page firstIncomplete(const Answers& answers, const ProviderRules& rules);

    static CandidateRow row(const Answers& answers);

    // The subject choices: the registration list without its empty first entry, by position.
    static const std::vector<std::string>& subjects();
    // The identity number as the pages show it: the first 4 and the last 4 characters.
    static std::string masked(const std::string& sfz);
    // 男 or 女 from the identity number's 17th digit; empty when it does not tell.
    static std::string sexOf(const std::string& sfz);

    // One field's check, as the pages and the corrections of 我的报名 apply it.
    static std::optional<QString> problem(int field, const std::string& value, const ProviderRules& rules);
    static std::string normalized(int field, const QString& typed);
};
