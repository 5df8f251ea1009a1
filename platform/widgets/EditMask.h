#pragma once

#include <QChar>
#include <QList>
#include <QString>

#include <optional>

// The mask language of the masked entry, free of any widget so it can be checked on its own.
//
// A mask reads "places;literals;blank". Places:
//   0  required digit        9  optional digit
//   L  required letter       l  optional letter
//   A  required letter/digit a  optional letter/digit
//   >  upper-case the places after it; a "<" ends that
//   <  lower-case the places after it, unless it ends a ">"
//   \  the next character is a literal
// Any other character is a literal place. Digits and letters are ASCII only: a full-width or
// other non-ASCII digit is not a digit here. "0" as the literals field drops literal places
// from the value; the first character of the blank field stands for every unfilled place.
//
// The text of a mask is always one character per place, literal places included.
class EditMask
{
public:
    EditMask() = default;
    explicit EditMask(const QString& mask);

    const QString& source() const { return m_source; }
    bool isEmpty() const { return m_places.isEmpty(); }
    int length() const { return int(m_places.size()); }
    QChar blank() const { return m_blank; }
    bool keepsLiterals() const { return m_keepLiterals; }

    bool isLiteral(int place) const;
    bool isRequired(int place) const;
    // The character stored at a place when c is typed there (case applied), or nothing if refused.
    std::optional<QChar> accept(int place, QChar c) const;

    // Every place unfilled, literals in place.
    QString blankText() const;
    // First place of text that does not satisfy the mask, or -1. Missing places count as blank,
    // surplus characters fail at length().
    int firstFailingPlace(const QString& text) const;
    bool isSatisfied(const QString& text) const { return firstFailingPlace(text) < 0; }

    // Text of a value given in the form value() returns: its characters fill the places in order,
    // each refused one leaves its place blank.
    QString textFromValue(const QString& value) const;
    // The value of a text: literals dropped unless the mask keeps them.
    QString valueFromText(const QString& text) const;

    // First editable place at or after from, or -1.
    int nextEditable(int from) const;
    // Last editable place before from, or -1.
    int previousEditable(int from) const;

private:
    enum class Kind
    {
        Literal,
        Digit,
        Letter,
        AlphaNumeric
    };
    enum class Case
    {
        Keep,
        Upper,
        Lower
    };

    struct Place
    {
        Kind kind;
        bool required;
        Case letterCase;
        QChar literal;
    };

    static bool matches(Kind kind, QChar c);

    QString m_source;
    QList<Place> m_places;
    bool m_keepLiterals = true;
    QChar m_blank = QLatin1Char(' ');
};
