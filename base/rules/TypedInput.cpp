/*
 * Turns what a candidate typed into plain text. halfWidth maps full-width ASCII forms and the
 * ideographic space to ASCII. numberText builds on it, drops spaces, and keeps only dashes before
 * the first or after the last non-dash character.
 */
#include "base/rules/TypedInput.h"

namespace TypedInput {

namespace {
bool isDash(QChar c)
{
    // U+2212, the minus sign, is a math symbol rather than dash punctuation, so it is matched on
    // its own.
    return c == QLatin1Char('-') || c.category() == QChar::Punctuation_Dash || c == QChar(0x2212);
}
} // namespace

QString halfWidth(QStringView text)
{
    QString out = text.toString();
    for (QChar& c : out) {
        // The full-width block sits at a fixed offset from ASCII, so U+FF11 (full-width 1) becomes
        // 0x31, '1'.
        if (c.unicode() >= 0xFF01 && c.unicode() <= 0xFF5E)
            c = QChar(char16_t(c.unicode() - 0xFF01 + 0x21));
        else if (c.unicode() == 0x3000)
            c = QLatin1Char(' ');
    }
    return out;
}

QString numberText(QStringView typed)
{
    QString text = halfWidth(typed);
    text.remove(QLatin1Char(' '));
    qsizetype first = 0;
    while (first < text.size() && isDash(text[first]))
        ++first;
    qsizetype last = text.size() - 1;
    while (last > first && isDash(text[last]))
        --last;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Only dashes strictly between first and last go, so "-12-34-" becomes "-1234-" and "--12"
        // keeps both leading dashes.
        if (i > first && i < last && isDash(text[i]))
            continue;
        out += text[i];
    }
    return out;
}

} // namespace TypedInput
