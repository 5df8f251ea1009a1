#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// CSV that a spreadsheet opens as it was meant: UTF-8 with a byte-order mark (without one
// Excel reads the Chinese as the local code page), RFC 4180 quoting of every field, CRLF.
class CsvWriter
{
public:
    enum class Kind
    {
        // A code made of digits (exam, identity and phone numbers): written as the formula
        // ="..." so that the spreadsheet keeps it as text, with every digit and leading zero.
        Code,
        // Free text: a value starting with = + - @ (or their full-width forms ＝ ＋ － ＠) or a
        // control character is prefixed with ' so that it is never run as a formula (CSV injection).
        Text
    };

    CsvWriter();

    void addRow(const QStringList& cells, const QList<Kind>& kinds);
    QByteArray data() const { return m_data; }

    static QString asCode(const QString& value);
    static QString neutralised(const QString& value);

private:
    QByteArray m_data;
};
