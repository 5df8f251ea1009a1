#pragma once

#include <QtGlobal>

#include <map>
#include <vector>

// CPU time (user and system) of processes from /proc, to say which of them a load kept busy.
class ProcessCpu
{
public:
    // Seconds a process has used so far, or -1 when it is gone.
    static double seconds(qint64 pid);
    // A process and every descendant it has now (nginx's workers, PostgreSQL's backends).
    static std::vector<qint64> family(qint64 pid);
    // Seconds of each process of the families, keyed by pid.
    static std::map<qint64, double> snapshot(const std::vector<qint64>& roots);
    // What the processes of `after` used since `before` (a process new since then counts whole).
    static double used(const std::map<qint64, double>& before, const std::map<qint64, double>& after);
};
