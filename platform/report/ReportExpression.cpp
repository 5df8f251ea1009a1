/*
 * Finds each bracketed dataset name with a quoted field name, spaces allowed around the parts, and
 * puts the lookup's text in its place, copying the text between matches unchanged.
 */
#include "platform/report/ReportExpression.h"

#include <QRegularExpression>

QString ReportExpression::evaluate(const QString& content, const FieldLookup& lookup)
{
    static const QRegularExpression reference(
        QStringLiteral(R"re(\[\s*([A-Za-z_][A-Za-z0-9_]*)\s*\.\s*"([^"\]]+)"\s*\])re"));

    QString result;
    qsizetype done = 0;
    auto it = reference.globalMatch(content);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Copies the text between the end of the previous match and the start of this one.
        result += QStringView(content).mid(done, match.capturedStart() - done);
        result += lookup(match.captured(1), match.captured(2));
        done = match.capturedEnd();
    }
    result += QStringView(content).mid(done);
    return result;
}
