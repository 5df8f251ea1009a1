#include "staff/gui/SubjectChart.h"

#include "staff/core/Candidate.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QFontMetrics>
#include <QHorizontalStackedBarSeries>
#include <QLegend>
#include <QValueAxis>

SubjectChart::SubjectChart(QWidget* parent)
    : QChartView(parent), m_series(new QHorizontalStackedBarSeries), m_subjects(new QBarCategoryAxis),
      m_counts(new QValueAxis)
{
    setObjectName(QStringLiteral("subjectChart"));
    setRenderHint(QPainter::Antialiasing);
    setMinimumWidth(320);

    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("各专业人数"));
    chart->setAnimationOptions(QChart::NoAnimation);
    // Grey, blue and orange: apart in colour and in lightness, for readers who tell colours apart poorly.
    const QColor colours[] = {QColor(0x8c, 0x8c, 0x8c), QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e)};
    int i = 0;
    for (const QString& origin : Candidate::origins()) {
        auto* set = new QBarSet(Candidate::originLabel(origin));
        set->setColor(colours[i++ % 3]);
        set->setBorderColor(Qt::white);
        m_sets << set;
        m_series->append(set);
    }
    chart->addSeries(m_series);
    chart->legend()->setAlignment(Qt::AlignBottom);
    // Bars across, so that every subject's name (with its count) fits beside its bar.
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

SubjectChart::Axis SubjectChart::axisFor(int highest)
{
    // A little room beside the longest bar, then the smallest round step that needs five or fewer.
    const qint64 wanted = qMax<qint64>(1, highest + (highest + 9) / 10);
    for (qint64 power = 1;; power *= 10) {
        for (const qint64 factor : {1, 2, 5}) {
            const qint64 step = factor * power;
            const qint64 top = (wanted + step - 1) / step * step;
            if (top / step <= 5)
                return {int(qMax<qint64>(top, step)), int(step)};
        }
    }
}

void SubjectChart::setTally(const OriginTally& tally)
{
    m_originTally = tally;
    m_tally.clear();
    QStringList subjects;
    QList<QList<qreal>> byOrigin(m_sets.size());
    int highest = 0;
    for (const auto& [subject, origins] : tally) {
        int total = 0;
        for (const int n : origins)
            total += n;
        m_tally.append({subject, total});
    }
    // The first from the top: a horizontal series draws its first category at the bottom.
    for (auto it = tally.crbegin(); it != tally.crend(); ++it) {
        int total = 0;
        for (int k = 0; k < m_sets.size(); ++k) {
            const int n = it->second.value(Candidate::origins().at(k));
            byOrigin[k] << n;
            total += n;
        }
        subjects << QStringLiteral("%1（%2）").arg(subjectLabel(it->first)).arg(total);
        highest = qMax(highest, total);
    }
    for (int k = 0; k < m_sets.size(); ++k) {
        m_sets[k]->remove(0, m_sets[k]->count());
        m_sets[k]->append(byOrigin[k]);
    }
    m_subjects->clear();
    m_subjects->setCategories(subjects);
    // Qt Charts draws a subject's label as "..." when it is taller than the subject's band: the view
    // is kept tall enough for every band to hold its label (up to as many subjects as a school has).
    constexpr int Chrome = 160; // title, legend, the counts' axis and the margins
    constexpr int MostBands = 16;
    // A label's height again for its padding and the gap between bands, as measured.
    const int band = 2 * QFontMetrics(m_subjects->labelsFont()).height() + 2;
    setMinimumHeight(Chrome + int(qMin(subjects.size(), qsizetype(MostBands))) * band);
    const Axis axis = axisFor(highest);
    m_counts->setRange(0, axis.top);
    m_counts->setTickCount(axis.top / axis.step + 1);
    // Nobody listed: no empty axes, only the title saying so.
    const bool empty = tally.isEmpty();
    m_series->setVisible(!empty);
    m_subjects->setVisible(!empty);
    m_counts->setVisible(!empty);
    chart()->legend()->setVisible(!empty);
    chart()->setTitle(empty ? QStringLiteral("没有符合条件的考生") : QStringLiteral("各专业人数"));
}
