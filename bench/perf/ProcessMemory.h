#pragma once

#include <QtGlobal>

// What a process holds of its own, from /proc/PID/smaps: every private page of its anonymous
// memory (heap, stacks, allocations) and the private pages it wrote in mapped files (a library's
// relocated data). Clean pages of mapped files, such as fonts and code, are left out: they are
// the files' pages in the page cache, shared by every process that maps the same file, even when
// no other process happens to map them yet.
class ProcessMemory
{
public:
    // Bytes, or -1 when the process is gone.
    static qint64 privateBytes(qint64 pid);

    // The process's resident set now (VmRSS) and at its highest (VmHWM), in bytes; -1 when gone.
    static qint64 residentBytes(qint64 pid);
    static qint64 peakResidentBytes(qint64 pid);
    // Starts the highest resident set afresh from now (clear_refs 5); false when it cannot.
    static bool resetPeak(qint64 pid);
};
