/*
 * Counts the model's rows per trimmed subject in a QMap, which keeps them in alphabetical order.
 * It then reorders the pairs by rank with a stable sort: first the subjects Subjects::subjects()
 * lists, in its order, then every other value, then the empty subject.
 */
#include "staff/core/SubjectTally.h"

#include "base/candidate/Subjects.h"

#include <QAbstractItemModel>
#include <QMap>

#include <algorithm>

namespace SubjectTally {

QList<QPair<QString, int>> count(const QAbstractItemModel& model, int subjectColumn)
{
    QMap<QString, int> counted;
    // Trimming before counting merges values that differ only in surrounding spaces into one
    // entry.
    for (int row = 0; row < model.rowCount(); ++row)
        ++counted[model.index(row, subjectColumn).data().toString().trimmed()];

    QStringList order;
    for (const QString& subject : Subjects::subjects())
        order << subject.trimmed();
    // With three known subjects, a known one ranks 0 to 2, any other value 3 and the empty string
    // 4, so all unknown values tie and keep QMap's alphabetical order.
    const auto rank = [&order](const QString& value) {
        const qsizetype known = order.indexOf(value);
        if (known >= 0)
            return int(known);
        return value.isEmpty() ? int(order.size()) + 1 : int(order.size());
    };
    QList<QPair<QString, int>> out;
    for (auto it = counted.cbegin(); it != counted.cend(); ++it)
        out.append({it.key(), it.value()});
    // QMap has sorted the others by value already; a stable sort keeps that among equals.
    std::stable_sort(out.begin(), out.end(),
                     [&rank](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
    return out;
}

} // namespace SubjectTally
