#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

class QAbstractItemModel;

// How many of a model's rows there are per talent-test subject (trimmed), for the chart: the
// registration form's subjects in its order, then any other value, then "" for those without one.
namespace SubjectTally {
QList<QPair<QString, int>> count(const QAbstractItemModel& model, int subjectColumn);
// The same subjects, each split by where the registrations came from (the origin column's
// OriginRole: "computer", "web", "office").
QList<QPair<QString, QMap<QString, int>>> countByOrigin(const QAbstractItemModel& model, int subjectColumn,
                                                        int originColumn, int originRole);
// A subject's place in that order (trimmed).
int rank(const QString& subject);
} // namespace SubjectTally
