/*
 * Parses a mask string into a list of places and checks text against them. The constructor walks
 * the places section up to the first unescaped ';'. It turns each character into a Place holding
 * its kind, whether it is required, the case in force and, for a literal, the character itself.
 * The two optional fields after it set whether literals stay in the value and which character is
 * the blank. Every other method indexes into that list, where text holds one character per place.
 */
#include "platform/widgets/EditMask.h"

EditMask::EditMask(const QString& mask) : m_source(mask)
{
    Case letterCase = Case::Keep;
    qsizetype i = 0;
    for (; i < mask.size(); ++i) {
        const QChar c = mask.at(i);
        if (c == QLatin1Char(';'))
            break;
        if (c == QLatin1Char('\\')) {
            // A trailing backslash with nothing after it adds no place.
            if (++i < mask.size())
                m_places.append({Kind::Literal, true, Case::Keep, mask.at(i)});
            continue;
        }
        switch (c.unicode()) {
        case '>':
            letterCase = Case::Upper;
            break;
        case '<':
            // "<" closes an upper-case run; only on its own does it start a lower-case one.
            letterCase = letterCase == Case::Upper ? Case::Keep : Case::Lower;
            break;
        case '0':
        case '9':
            // Digit places also record the case in force; toUpper and toLower leave digits
            // unchanged.
            m_places.append({Kind::Digit, c == QLatin1Char('0'), letterCase, {}});
            break;
        case 'L':
        case 'l':
            m_places.append({Kind::Letter, c == QLatin1Char('L'), letterCase, {}});
            break;
        case 'A':
        case 'a':
            m_places.append({Kind::AlphaNumeric, c == QLatin1Char('A'), letterCase, {}});
            break;
        default:
            m_places.append({Kind::Literal, true, Case::Keep, c});
            break;
        }
    }
    // No ';' was found, so literals stay and the blank remains a space.
    if (i >= mask.size())
        return;

    const QString rest = mask.mid(i + 1);
    const qsizetype split = rest.indexOf(QLatin1Char(';'));
    const QString literals = split < 0 ? rest : rest.left(split);
    // Only the exact field "0" drops literals; an empty field, as in "00;;_", keeps them.
    m_keepLiterals = literals != QLatin1String("0");
    // With no second ';', or nothing after it, the blank stays a space; "00;0;*" drops literals
    // and takes '*' as the blank (rest "0;*", split 1).
    if (split >= 0 && split + 1 < rest.size())
        m_blank = rest.at(split + 1);
}

bool EditMask::isLiteral(int place) const
{
    return place >= 0 && place < length() && m_places.at(place).kind == Kind::Literal;
}

bool EditMask::isRequired(int place) const
{
    return place >= 0 && place < length() && m_places.at(place).required;
}

bool EditMask::matches(Kind kind, QChar c)
{
    const char16_t u = c.unicode();
    const bool digit = u >= '0' && u <= '9';
    const bool letter = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    switch (kind) {
    case Kind::Digit:
        return digit;
    case Kind::Letter:
        return letter;
    case Kind::AlphaNumeric:
        return digit || letter;
    case Kind::Literal:
        break;
    }
    return false;
}

std::optional<QChar> EditMask::accept(int place, QChar c) const
{
    if (place < 0 || place >= length())
        return std::nullopt;
    const Place& p = m_places.at(place);
    if (p.kind == Kind::Literal || !matches(p.kind, c))
        return std::nullopt;
    switch (p.letterCase) {
    case Case::Upper:
        return c.toUpper();
    case Case::Lower:
        return c.toLower();
    case Case::Keep:
        break;
    }
    return c;
}

QString EditMask::blankText() const
{
    QString text;
    text.reserve(length());
    for (const Place& p : m_places)
        text.append(p.kind == Kind::Literal ? p.literal : m_blank);
    return text;
}

int EditMask::firstFailingPlace(const QString& text) const
{
    for (int place = 0; place < length(); ++place) {
        const Place& p = m_places.at(place);
        // Places past the end of text read as blank, so a short text fails at its first missing
        // required or literal place.
        const QChar c = place < text.size() ? text.at(place) : m_blank;
        if (p.kind == Kind::Literal) {
            if (c != p.literal)
                return place;
        } else if (c == m_blank) {
            if (p.required)
                return place;
        } else if (accept(place, c) != c) {
            // Stored text carries the case the mask gives it; anything else was not typed here.
            return place;
        }
    }
    // When every place matched, surplus characters fail at length(): a 4-character text on a
    // 3-place mask returns 3.
    return text.size() > length() ? length() : -1;
}

QString EditMask::textFromValue(const QString& value) const
{
    QString text = blankText();
    qsizetype next = 0;
    // Stops when the value runs out and leaves later places blank; with mask "(000);0" and value
    // "12x", '(' is skipped, '1' and '2' fill places 1 and 2, place 3 refuses 'x', giving "(12 )".
    for (int place = 0; place < length() && next < value.size(); ++place) {
        if (isLiteral(place)) {
            // A value that keeps literals has one character per place, literals included.
            if (m_keepLiterals)
                ++next;
            continue;
        }
        // A refused character still uses up its place, so later characters do not shift left to
        // fill it.
        if (const std::optional<QChar> c = accept(place, value.at(next)))
            text[place] = *c;
        ++next;
    }
    return text;
}

QString EditMask::valueFromText(const QString& text) const
{
    if (m_keepLiterals)
        return text;
    QString value;
    // A text longer than the mask keeps its surplus characters, because isLiteral is false past
    // length().
    for (int place = 0; place < text.size(); ++place) {
        if (!isLiteral(place))
            value.append(text.at(place));
    }
    return value;
}

int EditMask::nextEditable(int from) const
{
    for (int place = qMax(from, 0); place < length(); ++place) {
        if (!isLiteral(place))
            return place;
    }
    return -1;
}

int EditMask::previousEditable(int from) const
{
    // A from beyond length() is clamped, so previousEditable(length()) finds the last editable
    // place.
    for (int place = qMin(from, length()) - 1; place >= 0; --place) {
        if (!isLiteral(place))
            return place;
    }
    return -1;
}
