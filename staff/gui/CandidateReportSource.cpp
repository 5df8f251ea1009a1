/*
 * Supplies a report's fields from one candidate (held as an optional copy), its photo bytes and a
 * fixed set of extra fields keyed in lower case. The constructor decides which extra names exist,
 * setCandidate fills them and clear empties every value while keeping the keys. fieldText looks a
 * name up first as "id", then as a candidate column, then as an extra field, and throws for
 * anything else; fieldBytes answers only for the photo column.
 */
#include "staff/gui/CandidateReportSource.h"

#include "base/core/Exception.h"

CandidateReportSource::CandidateReportSource(const QStringList& extraNames)
{
    // Keys are lowered so that lookups ignore case; two names that differ only in case become one
    // key.
    for (const QString& name : extraNames)
        m_extra.insert(name.toLower(), QString());
}

void CandidateReportSource::setCandidate(const Candidate& candidate, const QByteArray& photo,
                                         QMap<QString, QString> extra)
{
    m_candidate = candidate;
    m_photo = photo;
    // The previous candidate's values are cleared first, so an extra missing from the new map
    // reads as empty and not as stale.
    for (QString& value : m_extra)
        value.clear();
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        const auto known = m_extra.find(it.key().toLower());
        // A name that was not declared at construction is dropped, so the set of keys never grows.
        if (known != m_extra.end())
            *known = it.value();
    }
}

void CandidateReportSource::clear()
{
    m_candidate.reset();
    m_photo.clear();
    for (QString& value : m_extra)
        value.clear();
}

std::optional<CandidateField> CandidateReportSource::fieldOf(const QString& name)
{
    // Linear scan over every field index with a case-blind compare; the first match wins.
    for (int i = 0; i < Candidate::FieldCount; ++i) {
        if (Candidate::fieldName(CandidateField(i)).compare(name, Qt::CaseInsensitive) == 0)
            return CandidateField(i);
    }
    return std::nullopt;
}

QString CandidateReportSource::fieldText(const QString& name) const
{
    // "id" is checked first, so it shadows any column or extra field with that name.
    if (name.compare(QLatin1String("id"), Qt::CaseInsensitive) == 0)
        return m_candidate ? QString::number(m_candidate->id) : QString();
    if (const auto field = fieldOf(name))
        return m_candidate ? m_candidate->value(*field) : QString();
    const auto extra = m_extra.constFind(name.toLower());
    if (extra != m_extra.cend())
        return *extra;
    throw Exception(QStringLiteral("报表数据中没有字段“%1”。").arg(name));
}

QByteArray CandidateReportSource::fieldBytes(const QString& name) const
{
    // An unknown name gives nullopt, which is unequal to Photo, so it throws as any non-photo
    // column does.
    if (fieldOf(name) != CandidateField::Photo)
        throw Exception(QStringLiteral("报表数据中没有图片字段“%1”。").arg(name));
    return m_photo;
}
