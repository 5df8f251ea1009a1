#include "base/wire/CsvWriter.h"

namespace {
QString quoted(const QString& value)
{
    QString out = value;
    out.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}
} // namespace

CsvWriter::CsvWriter() : m_data("\xEF\xBB\xBF") {}

QString CsvWriter::asCode(const QString& value)
{
    // A formula's text may be at most 255 characters long.
    if (value.isEmpty() || value.size() > 255)
        return neutralised(value);
    QString inner = value;
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QStringLiteral("=\"") + inner + QLatin1Char('"');
}

QString CsvWriter::neutralised(const QString& value)
{
    if (value.isEmpty())
        return value;
    // A Chinese input method types the full-width forms, which a spreadsheet in a Chinese locale
    // may take for the ASCII ones and start a formula with.
    constexpr char16_t FullWidthOffset = u'\uFF01' - u'!';
    char16_t first = value.front().unicode();
    if (first == u'\uFF1D' || first == u'\uFF0B' || first == u'\uFF0D' || first == u'\uFF20')
        first = char16_t(first - FullWidthOffset);
    const bool active = first == u'=' || first == u'+' || first == u'-' || first == u'@' ||
                        value.front().category() == QChar::Other_Control;
    return active ? QLatin1Char('\'') + value : value;
}

void CsvWriter::addRow(const QStringList& cells, const QList<Kind>& kinds)
{
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i)
            m_data.append(',');
        const Kind kind = i < kinds.size() ? kinds[i] : Kind::Text;
        m_data.append(quoted(kind == Kind::Code ? asCode(cells[i]) : neutralised(cells[i])).toUtf8());
    }
    m_data.append("\r\n");
}
