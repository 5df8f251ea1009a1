/*
 * Prints figures as fixed-width rows of a result table and computes the medians that fill them.
 * interleave runs the two measurements in alternating order, stops at the first error and stores
 * both medians into the figure; print formats a figure from its fields, using ratio() and met().
 */
#include "bench/perf/Figure.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>

namespace {
// Column widths: a 52-character left-aligned label, two 12-wide and two 8-wide right-aligned
// values, then the verdict.
constexpr const char* Format = "%-52s %12s %12s %8s %8s  %s\n";

QByteArray number(double value)
{
    // Precision shrinks as the value grows: 123.4 prints "123", 12.34 prints "12.3", 1.234 prints
    // "1.23".
    return QByteArray::number(value, 'f', value >= 100 ? 0 : value >= 10 ? 1 : 2);
}
} // namespace

double median(std::vector<double> values)
{
    // An empty sample gives 0; as a reference, 0 makes ratio() return 0 and print show "-".
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An odd count takes the middle value, {3,1,2} gives 2; an even count averages the two middle
    // ones, {4,1,3,2} gives 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Figure::printHeader()
{
    std::printf(Format, "figure", "ours", "reference", "ratio", "target", "");
    std::fflush(stdout);
}

void Figure::print() const
{
    const QByteArray label = (name + QStringLiteral(" (") + unit + QLatin1Char(')')).toUtf8();
    // For example, atMost with target 0.5 prints "<=0.5".
    const QByteArray goal =
        reportOnly ? QByteArray("-") : QByteArray(atMost ? "<=" : ">=") + QByteArray::number(target, 'g', 3);
    if (!skipped.isEmpty()) {
        std::printf(Format, label.constData(), "-", "-", "-", goal.constData(),
                    ("skipped: " + skipped).toUtf8().constData());
    } else {
        std::printf(Format, label.constData(), number(ours).constData(),
                    reference > 0 ? number(reference).constData() : "-",
                    reference > 0 ? QByteArray::number(ratio(), 'f', 2).constData() : "-", goal.constData(),
                    reportOnly ? "reported"
                    : met()    ? "met"
                               : "missed");
    }
    std::fflush(stdout);
}

Figure Figure::interleave(Figure f, int rounds, const std::function<double(QString*)>& ours,
                          const std::function<double(QString*)>& reference)
{
    std::vector<double> a, b;
    QString error;
    // The failing run's value is still pushed, but the figure is then returned as skipped, so it
    // never reaches a median.
    for (int i = 0; i < rounds && error.isEmpty(); ++i) {
        for (int k = 0; k < 2 && error.isEmpty(); ++k) {
            // Even rounds start with ours and odd rounds with the reference.
            const double v = (i + k) % 2 == 0 ? ours(&error) : reference(&error);
            ((i + k) % 2 == 0 ? a : b).push_back(v);
        }
    }
    if (!error.isEmpty()) {
        f.skipped = error;
        return f;
    }
    f.ours = median(a);
    f.reference = median(b);
    return f;
}
