#include "staff/core/Candidate.h"

#include "base/core/Exception.h"
#include "base/rules/Verdict.h"

#include <QJsonValue>

QString Candidate::verdict() const
{
    return Verdict::trimmed(value(CandidateField::Ceshihege));
}

bool Candidate::passed() const
{
    return Verdict::isPassed(value(CandidateField::Ceshihege));
}

QString Candidate::fieldName(CandidateField field)
{
    return CandidateSchema::columnName(column(field));
}

QString Candidate::fieldLabel(CandidateField field)
{
    return CandidateSchema::columnLabel(column(field));
}

Candidate Candidate::fromJson(const QJsonObject& row)
{
    const auto malformed = [] {
        return ConnectionError(QStringLiteral("应用服务器的应答格式错误：考生记录不完整。"));
    };
    const QJsonValue id = row.value(QLatin1String("id"));
    if (!id.isDouble())
        throw malformed();
    Candidate c;
    c.id = qint64(id.toDouble());
    for (int i = 0; i < FieldCount; ++i) {
        const QJsonValue v = row.value(fieldName(CandidateField(i)));
        if (v.isString())
            c.values[std::size_t(i)] = v.toString();
        else if (!v.isNull())
            throw malformed();
    }
    return c;
}
