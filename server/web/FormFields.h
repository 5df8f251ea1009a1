#pragma once

#include <string>
#include <utility>
#include <vector>

class WebPage;

// The inputs of the web front's forms, in one markup each, so every page labels, hints and marks
// errors alike. Values and texts are escaped here.
namespace FormFields {

struct Text
{
    std::string name; // the field's name and id
    std::string label;
    std::string hint;               // empty: none
    std::string value;              // as the candidate typed it
    std::string inputMode = "text"; // "numeric", "tel", ...
    std::string autocomplete = "off";
    int maxLength = 0;      // 0: none given to the browser (the server checks anyway)
    std::string widthClass; // "input-w12", ...
    bool spellcheck = false;
};

// A labelled text input with its hint and, when the page has one for it, its error message.
std::string text(const WebPage& page, const Text& field);

struct Choice
{
    std::string value;
    std::string label;
};
// A fieldset of radio buttons.
std::string radios(const WebPage& page, const std::string& name, const std::string& legend,
                   const std::string& hint, const std::vector<Choice>& choices, const std::string& selected);
// One checkbox with its label.
std::string checkbox(const WebPage& page, const std::string& name, const std::string& label, bool checked);

// The form's opening tag and its hidden token; close with end().
std::string begin(const std::string& action, const std::string& csrfToken);
std::string hidden(const std::string& name, const std::string& value);
// The honeypot: a field people never see nor fill (hidden from screen readers too).
std::string honeypot();
inline constexpr const char* HoneypotName = "website";
std::string button(const std::string& text, bool warning = false);
std::string end();

} // namespace FormFields
