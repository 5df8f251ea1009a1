/*
 * Reads a process's memory figures from the Linux /proc files: the VmRSS and VmHWM lines of its
 * status file, and a sum over its smaps of the private pages that count as its own. Two local
 * helpers parse the "Name:   N kB" lines. Each public function opens its file afresh, so they
 * share no state and need no order of calls. -1 stands for a file that cannot be read or a line
 * that is not there.
 */
#include "bench/perf/ProcessMemory.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>

namespace {
// Takes the text after the first colon, trims it and reads its first space-separated word as a
// number: "VmRSS:   1234 kB" gives 1234. A word that is not a number gives 0.
qint64 kib(const QByteArray& line)
{
    return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
}

// A "Name:   1234 kB" line of /proc/PID/status, in bytes.
qint64 statusBytes(qint64 pid, const char* name)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The name passed in ends in its colon, so "VmRSS:" matches only that line and not another
        // that merely begins the same way.
        if (line.startsWith(name))
            return kib(line) * 1024;
    }
    return -1;
}
} // namespace

qint64 ProcessMemory::residentBytes(qint64 pid)
{
    return statusBytes(pid, "VmRSS:");
}

qint64 ProcessMemory::peakResidentBytes(qint64 pid)
{
    return statusBytes(pid, "VmHWM:");
}

bool ProcessMemory::resetPeak(qint64 pid)
{
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

qint64 ProcessMemory::privateBytes(qint64 pid)
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    qint64 total = 0;
    bool anonymous = true;
    bool seen = false;
    // A mapping's first line: "start-end perms offset dev inode [path]"; a path that is not a pseudo
    // name such as [heap] or [stack] is a mapped file.
    static const QRegularExpression mapping(QStringLiteral("^[0-9a-f]+-[0-9a-f]+ "));
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        // Only a mapping's header begins with two hex addresses joined by a dash. Field lines such
        // as "Private_Dirty:" never do, and 40 bytes are enough to hold the addresses.
        if (mapping.match(QString::fromLatin1(line.left(40))).hasMatch()) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            const QByteArray path = fields.value(5);
            // The sixth field is the path. It is empty for an unnamed anonymous mapping, and
            // "[heap]" or "[stack]" is a pseudo name, so all of these count as anonymous.
            anonymous = path.isEmpty() || path.startsWith('[');
            seen = true;
        } else if (line.startsWith("Private_Dirty:") || (anonymous && line.startsWith("Private_Clean:"))) {
            total += kib(line);
        }
    }
    // If no mapping header was read, the file gave nothing and the process counts as gone.
    return seen ? total * 1024 : -1;
}
