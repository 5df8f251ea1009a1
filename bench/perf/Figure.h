#pragma once

#include <QString>

#include <functional>
#include <vector>

// One line of the table: our median beside the reference's median from the same run, and the
// target on their ratio.
struct Figure
{
    Figure(QString name_, QString unit_) : name(std::move(name_)), unit(std::move(unit_)) {}

    QString name;
    QString unit;
    double ours = 0;
    double reference = 0;
    double target = 0;
    bool atMost = true;      // the ratio ours / reference must be at most the target, else at least
    QString skipped;         // why the figure could not be taken
    bool reportOnly = false; // a figure told beside the others, with no target

    double ratio() const { return reference > 0 ? ours / reference : 0; }
    bool met() const
    {
        return skipped.isEmpty() && (reportOnly || (atMost ? ratio() <= target : ratio() >= target));
    }

    static void printHeader();
    void print() const;

    // `rounds` of ours and the reference taken in turn (each round starting with the other one),
    // into the medians; each run returns its value, or sets the error, which skips the figure.
    static Figure interleave(Figure f, int rounds, const std::function<double(QString*)>& ours,
                             const std::function<double(QString*)>& reference);
};

double median(std::vector<double> values);
