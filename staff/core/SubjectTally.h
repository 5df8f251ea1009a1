#pragma once

#include <QList>
#include <QPair>
#include <QString>

class QAbstractItemModel;

// How many of a model's rows there are per talent-test subject (trimmed), for the chart: the
// registration form's subjects in its order, then any other value, then "" for those without one.
namespace SubjectTally {
QList<QPair<QString, int>> count(const QAbstractItemModel& model, int subjectColumn);
}
