/*
 * Reads candidates from the staff routes in two forms: a JSON object per row, and a row set whose
 * columns are found by name. It also maps fields and origins to their wire names and the office's
 * labels. Both readers reject a bad id with ConnectionError, keep a null value apart from empty
 * text, and leave an unknown origin at computer.
 */
#include "staff/core/Candidate.h"

#include "base/core/Exception.h"
#include "base/rules/Verdict.h"
#include "base/wire/RowSet.h"

#include <QJsonValue>

#include <charconv>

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

// Any other origin, including the empty one, reads as a school computer, the same as Candidate's
// default.
QString Candidate::originLabel(const QString& origin)
{
    if (origin == QLatin1String("web"))
        return QStringLiteral("网上报名");
    if (origin == QLatin1String("office"))
        return QStringLiteral("招生办");
    return QStringLiteral("学校电脑");
}

QStringList Candidate::origins()
{
    return {QStringLiteral("computer"), QStringLiteral("web"), QStringLiteral("office")};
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
    // A missing member is undefined rather than null, so an object lacking any column is rejected,
    // as is a value of any other JSON type; a null leaves the field a null QString.
    for (int i = 0; i < FieldCount; ++i) {
        const QJsonValue v = row.value(fieldName(CandidateField(i)));
        if (v.isString())
            c.values[std::size_t(i)] = v.toString();
        else if (!v.isNull())
            throw malformed();
    }
    // Only the list says where a row came from; other answers leave it at a school computer.
    const QJsonValue origin = row.value(QLatin1String("origin"));
    if (origin.isString() && origins().contains(origin.toString()))
        c.origin = origin.toString();
    return c;
}

QList<Candidate> Candidate::listFromRowSet(const wire::RowSet& rows)
{
    const auto malformed = [] {
        return ConnectionError(QStringLiteral("应用服务器的应答格式错误：考生记录不完整。"));
    };
    // A linear search of the set's field names; a column that is absent rejects the whole set
    // before any row is read.
    const auto position = [&rows, &malformed](const QString& name) {
        const std::string wanted = name.toStdString();
        for (std::size_t f = 0; f < rows.fieldCount(); ++f) {
            if (rows.fields()[f].name == wanted)
                return f;
        }
        throw malformed();
    };
    const std::size_t idAt = position(QStringLiteral("id"));
    const std::size_t originAt = position(QStringLiteral("origin"));
    std::array<std::size_t, FieldCount> at;
    for (int i = 0; i < FieldCount; ++i)
        at[std::size_t(i)] = position(fieldName(CandidateField(i)));
    const QStringList known = origins();

    QList<Candidate> out;
    out.reserve(qsizetype(rows.rowCount()));
    for (std::size_t r = 0; r < rows.rowCount(); ++r) {
        Candidate c;
        const std::string_view id = rows.value(r, idAt);
        // The id must be decimal digits throughout, with at most a leading minus. For "12a" the
        // parse stops early, "+12" or " 12" fail to parse, and a value beyond qint64 reports out
        // of range.
        const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), c.id);
        if (id.empty() || error != std::errc() || end != id.data() + id.size())
            throw malformed();
        for (std::size_t i = 0; i < at.size(); ++i) {
            if (!rows.isNull(r, at[i])) {
                const std::string_view v = rows.value(r, at[i]);
                // An empty text stays apart from a null one, as in the JSON form.
                c.values[i] =
                    v.empty() ? QStringLiteral("") : QString::fromUtf8(v.data(), qsizetype(v.size()));
            }
        }
        // The origin's null flag is not read, so a null, empty or unknown origin keeps the default
        // computer; known origins are ASCII, so Latin-1 reads them as written.
        const std::string_view origin = rows.value(r, originAt);
        const QString o = QString::fromLatin1(origin.data(), qsizetype(origin.size()));
        if (known.contains(o))
            c.origin = o;
        out.append(std::move(c));
    }
    return out;
}
