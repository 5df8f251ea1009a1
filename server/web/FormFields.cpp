/*
 * Builds the HTML for the web front's form controls, each function returning a fragment the caller
 * appends to a page. The field functions ask the page for an error by field name, and when one
 * exists they add error classes and an error paragraph. Ids are derived from the field name with
 * suffixes (-hint, -error, -1, -2, ...) and tied to inputs through aria-describedby. Every value
 * goes through Html::format, so it arrives escaped. A form is opened with begin(), which also
 * embeds the hidden csrf field, and closed with end().
 */
#include "server/web/FormFields.h"

#include "server/web/Html.h"
#include "server/web/WebPage.h"

namespace FormFields {

namespace {
// The id "<id>-error" is the one that text(), radios() and checkbox() list in aria-describedby, so
// the two must stay in step.
std::string errorLine(const std::string& id, const std::string& message)
{
    return Html::format(
        R"(<p class="error-message" id="%1-error"><span class="visually-hidden">错误：</span>%2</p>
)",
        {id, message});
}
} // namespace

std::string text(const WebPage& page, const Text& f)
{
    // An empty string means the page holds no error for this field.
    const std::string error = page.errorFor(f.name);
    std::string describedBy;
    // The field's name also serves as the input's id, which the label's for attribute points to.
    std::string out = Html::format("<div class=\"field%1\">\n<label class=\"label\" for=\"%2\">%3</label>\n",
                                   {error.empty() ? "" : " field-error", f.name, f.label});
    if (!f.hint.empty()) {
        out += Html::format("<p class=\"hint\" id=\"%1-hint\">%2</p>\n", {f.name, f.hint});
        describedBy = f.name + "-hint";
    }
    if (!error.empty()) {
        out += errorLine(f.name, error);
        // describedBy becomes a space-separated list with the hint first. For example, name "tel"
        // with both a hint and an error gives "tel-hint tel-error".
        describedBy += (describedBy.empty() ? "" : " ") + f.name + "-error";
    }
    out += Html::format(
        R"(<input class="input %1%2" id="%3" name="%3" type="text" inputmode="%4" autocomplete="%5" spellcheck="%6" value="%7")",
        {f.widthClass, error.empty() ? "" : " input-error", f.name, f.inputMode, f.autocomplete,
         f.spellcheck ? "true" : "false", f.value});
    // Zero or a negative value leaves out the attribute.
    if (f.maxLength > 0)
        out += Html::format(" maxlength=\"%1\"", {std::to_string(f.maxLength)});
    if (!describedBy.empty())
        out += Html::format(" aria-describedby=\"%1\"", {describedBy});
    out += ">\n</div>\n";
    return out;
}

std::string radios(const WebPage& page, const std::string& name, const std::string& legend,
                   const std::string& hint, const std::vector<Choice>& choices, const std::string& selected)
{
    const std::string error = page.errorFor(name);
    std::string describedBy;
    // Here the description is attached to the fieldset, not to each radio input.
    if (!hint.empty())
        describedBy = name + "-hint";
    if (!error.empty())
        describedBy += (describedBy.empty() ? "" : " ") + name + "-error";
    // The outer div carries the bare name as its id, while each radio input gets name-N, so no
    // input has the bare name as its id.
    std::string out = Html::format("<div class=\"field%1\" id=\"%2\">\n<fieldset class=\"fieldset\"",
                                   {error.empty() ? "" : " field-error", name});
    if (!describedBy.empty())
        out += Html::format(" aria-describedby=\"%1\"", {describedBy});
    out += Html::format(">\n<legend class=\"legend\">%1</legend>\n", {legend});
    if (!hint.empty())
        out += Html::format("<p class=\"hint\" id=\"%1-hint\">%2</p>\n", {name, hint});
    if (!error.empty())
        out += errorLine(name, error);
    out += "<div class=\"radios\">\n";
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // Ids count from 1. For example, two choices under "sex" get ids "sex-1" and "sex-2".
        const std::string id = name + "-" + std::to_string(i + 1);
        // A radio is checked only when its value equals `selected` exactly. If nothing matches,
        // none is checked; if several choices share the matching value, all of them are checked.
        out += Html::format(
            R"(<div class="radio"><input class="radio-input" id="%1" name="%2" type="radio" value="%3"%4><label class="radio-label" for="%1">%5</label></div>
)",
            {id, name, choices[i].value, choices[i].value == selected ? " checked" : "", choices[i].label});
    }
    out += "</div>\n</fieldset>\n</div>\n";
    return out;
}

std::string checkbox(const WebPage& page, const std::string& name, const std::string& label, bool checked)
{
    const std::string error = page.errorFor(name);
    std::string out = Html::format("<div class=\"field%1\">\n", {error.empty() ? "" : " field-error"});
    if (!error.empty())
        out += errorLine(name, error);
    // The browser submits "yes" only when the box is ticked. An unticked box sends no field at
    // all.
    out += Html::format(
        R"(<div class="checkbox"><input class="checkbox-input" id="%1" name="%1" type="checkbox" value="yes"%2)",
        {name, checked ? " checked" : ""});
    if (!error.empty())
        out += Html::format(" aria-describedby=\"%1-error\"", {name});
    out += Html::format(R"(><label class="checkbox-label" for="%1">%2</label></div>
</div>
)",
                        {name, label});
    return out;
}

std::string begin(const std::string& action, const std::string& csrfToken)
{
    // novalidate turns off the browser's own validation, so only the server's error messages
    // appear. The token is sent back under the field name "csrf".
    return Html::format("<form method=\"post\" action=\"%1\" novalidate>\n", {action}) +
           hidden("csrf", csrfToken);
}

std::string hidden(const std::string& name, const std::string& value)
{
    return Html::format("<input type=\"hidden\" name=\"%1\" value=\"%2\">\n", {name, value});
}

std::string honeypot()
{
    // tabindex -1 keeps the field out of keyboard navigation, and autocomplete off stops the
    // browser from filling it in.
    return Html::format(
        R"(<div class="hp" aria-hidden="true"><label for="%1">请勿填写</label><input id="%1" name="%1" type="text" tabindex="-1" autocomplete="off"></div>
)",
        {HoneypotName});
}

std::string button(const std::string& text, bool warning)
{
    return Html::format("<button type=\"submit\" class=\"button%1\">%2</button>\n",
                        {warning ? " button-warning" : "", text});
}

std::string end()
{
    // Closes the form that begin() opened.
    return "</form>\n";
}

} // namespace FormFields
