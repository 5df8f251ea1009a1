#include "staff/gui/SubjectChart.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QHorizontalBarSeries>
#include <QValueAxis>

SubjectChart::SubjectChart(QWidget* parent)
    : QChartView(parent), m_series(new QHorizontalBarSeries), m_set(new QBarSet(QStringLiteral("考生人数"))),
      m_subjects(new QBarCategoryAxis), m_counts(new QValueAxis)
{
    setObjectName(QStringLiteral("subjectChart"));
    setRenderHint(QPainter::Antialiasing);
    setMinimumWidth(320);

    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("各专业人数"));
    chart->legend()->hide();
    chart->setAnimationOptions(QChart::NoAnimation);
    m_series->append(m_set);
    chart->addSeries(m_series);
    // Each bar's count beside it; set once the series is on the chart, which draws the labels.
    m_series->setLabelsFormat(QStringLiteral("@value"));
    m_series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    m_series->setLabelsVisible(true);
    m_set->setLabelColor(Qt::black);
    // Bars across, so that every subject's name fits beside its bar.
    chart->addAxis(m_subjects, Qt::AlignLeft);
    chart->addAxis(m_counts, Qt::AlignBottom);
    m_series->attachAxis(m_subjects);
    m_series->attachAxis(m_counts);
    m_counts->setLabelFormat(QStringLiteral("%d"));
    m_counts->setMin(0);
    setChart(chart);
}

QString SubjectChart::subjectLabel(const QString& subject)
{
    const QString shown = subject.trimmed();
    return shown.isEmpty() ? QStringLiteral("（未填）") : shown;
}

void SubjectChart::setTally(const QList<QPair<QString, int>>& tally)
{
    m_tally = tally;
    QStringList subjects;
    QList<qreal> counts;
    int highest = 0;
    // The first from the top: a horizontal series draws its first category at the bottom.
    for (auto it = tally.crbegin(); it != tally.crend(); ++it) {
        subjects << subjectLabel(it->first);
        counts << it->second;
        highest = qMax(highest, it->second);
    }
    m_set->remove(0, m_set->count());
    m_set->append(counts);
    m_subjects->clear();
    m_subjects->setCategories(subjects);
    // Whole numbers on the axis, with room above the highest bar for its label.
    const int top = qMax(4, ((highest + highest / 8 + 4) / 4) * 4);
    m_counts->setRange(0, top);
    m_counts->setTickCount(5);
}
