/*
 * Holds the registration form's field logic: which fields each page asks for, how typed text is
 * normalised, and the single per-field check shared by take, complete and firstIncomplete. take
 * writes every value into the answers map even when it is refused. complete and firstIncomplete
 * recheck the stored answers page by page, in Identity, Subject, Contact order. row turns the
 * answers into a CandidateRow for insertion.
 */
#include "server/web/RegistrationAnswers.h"

#include "base/candidate/CandidateSchema.h"
#include "base/candidate/Subjects.h"
#include "base/rules/CandidateName.h"
#include "base/rules/ExamNumber.h"
#include "base/rules/IdentityNumber.h"
#include "base/rules/TypedInput.h"
#include "server/http/FormBody.h"
#include "server/provider/RegistrationCheck.h"

namespace {
using namespace CandidateSchema;

QString label(int field)
{
    return QString::fromUtf8(column(field).label.data(), qsizetype(column(field).label.size()));
}

std::string nameOf(int field)
{
    return std::string(column(field).name);
}

// Catches Unicode control and format characters, plus the line and paragraph separators U+2028 and
// U+2029, which belong to neither category.
bool hasControl(const QString& text)
{
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.unicode() == 0x2028 || c.unicode() == 0x2029)
            return true;
    }
    return false;
}

std::string field(const FormBody& form, int f)
{
    return form.value(nameOf(f));
}
} // namespace

std::vector<int> RegistrationAnswers::fieldsOf(Page page)
{
    switch (page) {
    case Page::Identity:
        return {KH, StudentName, Sfz};
    case Page::Subject:
        return {Zhuanye};
    case Page::Contact:
        return {School, Tel, Addr};
    }
    return {};
}

const std::vector<std::string>& RegistrationAnswers::subjects()
{
    // Stored and chosen text is compared exactly, so entries with trailing spaces must stay as
    // they are; the pages trim them only for display.
    static const std::vector<std::string> list = {"男篮", "女排",         "健美操",   "乒乓球",
                                                  "声乐", "器乐        ", "民族舞蹈", "素描        ",
                                                  "国画", "播音主持"};
    return list;
}

// The exam number, identity number and phone go through their own normalisers; every other field
// is only trimmed.
std::string RegistrationAnswers::normalized(int f, const QString& typed)
{
    switch (f) {
    case KH:
        return ExamNumber::normalized(typed).toStdString();
    case Sfz:
        return IdentityNumber::normalized(typed).toStdString();
    case Tel:
        return TypedInput::numberText(typed).toStdString();
    default:
        return typed.trimmed().toStdString(); // QChar::isSpace: the ideographic space too
    }
}

std::optional<QString> RegistrationAnswers::problem(int f, const std::string& value,
                                                    const ProviderRules& rules)
{
    const QString text = QString::fromStdString(value);
    // The exam number is required whatever the rules say. An empty value skips every later check:
    // a required field gets a "choose" or "fill in" message, and an optional one passes.
    const bool required = rules.required[f] || f == KH;
    if (text.isEmpty())
        return required ? std::optional<QString>(f == Zhuanye ? QStringLiteral("请选择%1").arg(label(f))
                                                              : QStringLiteral("请填写%1").arg(label(f)))
                        : std::nullopt;
    if (hasControl(text))
        return QStringLiteral("%1中不能有换行或控制字符").arg(label(f));
    // A column's own size takes precedence; when it is 0 or less, the rules' maxLength applies. A
    // resulting size of 0 disables the length check.
    const int size = column(f).size > 0 ? column(f).size : rules.maxLength[f];
    if (f == KH) {
        if (const auto p = ExamNumber::problem(text))
            return p;
    }
    if (f == Sfz && rules.checkIdentityNumber) {
        if (const auto p = IdentityNumber::problem(value))
            return p;
    }
    // Length is measured with RegistrationCheck::characters on the UTF-8 value, not with the byte
    // size.
    if (size > 0 && RegistrationCheck::characters(value) > size)
        return QStringLiteral("%1不能超过%2个字符").arg(label(f)).arg(size);
    if (f == StudentName) {
        if (const auto p = CandidateName::problem(text))
            return p;
    }
    // The subject must equal a list entry exactly. The "?" that take stores for a bad position
    // never does, so an out-of-range choice is refused here.
    if (f == Zhuanye) {
        const auto& list = subjects();
        if (std::find(list.begin(), list.end(), value) == list.end())
            return QStringLiteral("请从列表中选择%1").arg(label(f));
    }
    return std::nullopt;
}

std::vector<WebPage::Error> RegistrationAnswers::take(Page page, const FormBody& form,
                                                      const ProviderRules& rules, Answers& answers)
{
    std::vector<WebPage::Error> errors;
    for (int f : fieldsOf(page)) {
        std::string value;
        if (f == Zhuanye) {
            // The choice comes as its position in the list, so the stored text is the list's own.
            const std::string chosen = field(form, f);
            bool ok = false;
            // Positions are 1-based. For example, "3" gives list[2], while "0", "11" or "x" give
            // "?", which the check then refuses. An empty choice stays empty and reads as not
            // chosen.
            const int index = QString::fromStdString(chosen).toInt(&ok);
            const auto& list = subjects();
            value = ok && index >= 1 && index <= int(list.size()) ? list[std::size_t(index - 1)]
                    : chosen.empty()                              ? std::string()
                                                                  : std::string("?");
        } else {
            value = normalized(f, QString::fromStdString(field(form, f)));
        }
        // Stored before the check, so refused input is still there for the page to show again.
        answers[nameOf(f)] = value;
        if (const auto p = problem(f, value, rules))
            errors.push_back({nameOf(f), p->toStdString()});
    }
    return errors;
}

bool RegistrationAnswers::complete(const Answers& answers, const ProviderRules& rules)
{
    for (Page page : {Page::Identity, Page::Subject, Page::Contact}) {
        for (int f : fieldsOf(page)) {
            const auto it = answers.find(nameOf(f));
            // A missing key and a refused value both count as incomplete. The stored answers are
            // checked again with the current rules, so a value accepted earlier but refused now
            // also fails.
            if (it == answers.end() || problem(f, it->second, rules))
                return false;
        }
    }
    return true;
}

RegistrationAnswers::Page RegistrationAnswers::firstIncomplete(const Answers& answers,
                                                               const ProviderRules& rules)
{
    for (Page page : {Page::Identity, Page::Subject, Page::Contact}) {
        for (int f : fieldsOf(page)) {
            const auto it = answers.find(nameOf(f));
            if (it == answers.end() || problem(f, it->second, rules))
                return page;
        }
    }
    // Reached only when every field passes. Callers ask only after complete() has failed, so this
    // fallback is not normally taken.
    return Page::Contact;
}

CandidateRow RegistrationAnswers::row(const Answers& answers)
{
    CandidateRow row;
    // Copies every field numbered from KH through Zhuanye. Empty answers are left unset rather
    // than stored as empty strings.
    for (int f = KH; f <= Zhuanye; ++f) {
        const auto it = answers.find(nameOf(f));
        if (it != answers.end() && !it->second.empty())
            row.values[f] = it->second;
    }
    return row;
}

std::string RegistrationAnswers::masked(const std::string& sfz)
{
    // For example, an 18-character number shows 4 characters, then 10 stars, then 4. A number of 8
    // characters or fewer is starred entirely, so no character is shown.
    if (sfz.size() <= 8)
        return std::string(sfz.size(), '*');
    return sfz.substr(0, 4) + std::string(sfz.size() - 8, '*') + sfz.substr(sfz.size() - 4);
}

std::string RegistrationAnswers::sexOf(const std::string& sfz)
{
    return IdentityNumber::sex(sfz).value_or(QString()).toStdString();
}
