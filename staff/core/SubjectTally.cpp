#include "staff/core/SubjectTally.h"

#include "base/candidate/Subjects.h"

#include <QAbstractItemModel>
#include <QMap>

#include <algorithm>

namespace SubjectTally {

int rank(const QString& subject)
{
    static const QStringList order = [] {
        QStringList out;
        for (const QString& s : Subjects::subjects())
            out << s.trimmed();
        return out;
    }();
    const qsizetype known = order.indexOf(subject);
    if (known >= 0)
        return int(known);
    return subject.isEmpty() ? int(order.size()) + 1 : int(order.size());
}

namespace {
template <typename Value> QList<QPair<QString, Value>> ordered(const QMap<QString, Value>& counted)
{
    QList<QPair<QString, Value>> out;
    for (auto it = counted.cbegin(); it != counted.cend(); ++it)
        out.append({it.key(), it.value()});
    // QMap has sorted the others by value already; a stable sort keeps that among equals.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
    return out;
}
} // namespace

QList<QPair<QString, int>> count(const QAbstractItemModel& model, int subjectColumn)
{
    QMap<QString, int> counted;
    for (int row = 0; row < model.rowCount(); ++row)
        ++counted[model.index(row, subjectColumn).data().toString().trimmed()];
    return ordered(counted);
}

QList<QPair<QString, QMap<QString, int>>> countByOrigin(const QAbstractItemModel& model, int subjectColumn,
                                                        int originColumn, int originRole)
{
    QMap<QString, QMap<QString, int>> counted;
    for (int row = 0; row < model.rowCount(); ++row)
        ++counted[model.index(row, subjectColumn).data().toString().trimmed()]
                 [model.index(row, originColumn).data(originRole).toString()];
    return ordered(counted);
}

} // namespace SubjectTally
