/*
 * Measures per-process CPU time on Linux from /proc. statFields reads a process's stat line and
 * keeps only the fields after the command's last closing parenthesis, so a command containing
 * spaces or parentheses does not shift them. seconds turns user plus system clock ticks into
 * seconds, family follows parent links from every process to collect a root's descendants,
 * snapshot records seconds for every member of several families, and used sums each process's
 * difference between two snapshots.
 */
#include "bench/web/ProcessCpu.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {
// The fields of /proc/PID/stat after the command's closing parenthesis.
QList<QByteArray> statFields(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = f.readAll();
    // The +2 skips the ")" and the space after it, so the state is field 0.
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}
} // namespace

double ProcessCpu::seconds(qint64 pid)
{
    const QList<QByteArray> f = statFields(pid);
    // After the command: state(0) ppid(1) ... utime(11) stime(12).
    if (f.size() < 13)
        return -1;
    // Ticks divided by the clock-tick rate: 250 ticks at 100 per second give 2.5 s.
    return double(f[11].toLongLong() + f[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

std::vector<qint64> ProcessCpu::family(qint64 pid)
{
    std::multimap<qint64, qint64> children;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 p = name.toLongLong(&ok);
        if (!ok)
            continue;
        const QList<QByteArray> f = statFields(p);
        if (f.size() > 1)
            children.emplace(f[1].toLongLong(), p);
    }
    std::vector<qint64> out{pid};
    // Indexing rather than iterators, because push_back grows out while it is walked, breadth
    // first.
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto [from, to] = children.equal_range(out[i]);
        for (auto it = from; it != to; ++it)
            out.push_back(it->second);
    }
    return out;
}

std::map<qint64, double> ProcessCpu::snapshot(const std::vector<qint64>& roots)
{
    std::map<qint64, double> out;
    for (qint64 root : roots) {
        for (qint64 p : family(root)) {
            const double s = seconds(p);
            if (s >= 0)
                out[p] = s;
        }
    }
    return out;
}

double ProcessCpu::used(const std::map<qint64, double>& before, const std::map<qint64, double>& after)
{
    double sum = 0;
    for (const auto& [pid, s] : after) {
        const auto it = before.find(pid);
        // Processes present only in before are not counted.
        sum += s - (it == before.end() ? 0 : it->second);
    }
    return sum;
}
