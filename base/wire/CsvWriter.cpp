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
    const QChar first = value.front();
    const bool active = first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-') ||
                        first == QLatin1Char('@') || first.category() == QChar::Other_Control;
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
