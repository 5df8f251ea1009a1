#pragma once

#include <QChartView>
#include <QList>
#include <QPair>
#include <QString>

class QBarCategoryAxis;
class QHorizontalBarSeries;
class QBarSet;
class QValueAxis;

// The candidates listed, counted per talent-test subject, as a bar chart.
class SubjectChart : public QChartView
{
    Q_OBJECT

public:
    explicit SubjectChart(QWidget* parent = nullptr);

    // Subjects in the order given, "" for those without one.
    void setTally(const QList<QPair<QString, int>>& tally);
    const QList<QPair<QString, int>>& tally() const { return m_tally; }

    static QString subjectLabel(const QString& subject);

private:
    QList<QPair<QString, int>> m_tally;
    QHorizontalBarSeries* m_series;
    QBarSet* m_set;
    QBarCategoryAxis* m_subjects;
    QValueAxis* m_counts;
};
