#pragma once

#include <QChartView>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

class QBarCategoryAxis;
class QHorizontalStackedBarSeries;
class QBarSet;
class QValueAxis;

// The candidates listed, counted per talent-test subject, as a bar chart: each bar split by where
// the registrations came from (school computer, web, office), the count beside each subject's
// name, the axis in round steps. With nobody listed there is no chart, only a line saying so.
class SubjectChart : public QChartView
{
    Q_OBJECT

public:
    using OriginTally = QList<QPair<QString, QMap<QString, int>>>;

    explicit SubjectChart(QWidget* parent = nullptr);

    // Subjects in the order given, "" for those without one; per subject the counts per origin.
    void setTally(const OriginTally& tally);
    // The counts per subject, all origins together.
    const QList<QPair<QString, int>>& tally() const { return m_tally; }
    const OriginTally& originTally() const { return m_originTally; }
    bool isEmpty() const { return m_tally.isEmpty(); }
    // The axis's ticks: 0, step, 2·step … top, with step 1, 2 or 5 times a power of ten, at most
    // five steps, and room beside the highest bar.
    struct Axis
    {
        int top = 0;
        int step = 1;
    };
    static Axis axisFor(int highest);

    static QString subjectLabel(const QString& subject);

private:
    QList<QPair<QString, int>> m_tally;
    OriginTally m_originTally;
    QHorizontalStackedBarSeries* m_series;
    QList<QBarSet*> m_sets; // by Candidate::origins()
    QBarCategoryAxis* m_subjects;
    QValueAxis* m_counts;
};
