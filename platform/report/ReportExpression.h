#pragma once

#include <QString>

#include <functional>

// The expressions of a field object: every [dataset."field"] in its content is replaced by
// that field's text; everything else, including other bracketed text, is kept as written.
class ReportExpression
{
public:
    using FieldLookup = std::function<QString(const QString& dataSet, const QString& field)>;

    static QString evaluate(const QString& content, const FieldLookup& lookup);
};
