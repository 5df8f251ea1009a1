#pragma once

#include <QProcess>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

// A child that a test starts is killed when the test dies, so an aborted test never leaves a
// server behind holding CTest's output pipe.
inline void dieWithTest(QProcess& process)
{
#ifdef Q_OS_LINUX
    const pid_t test = getpid();
    process.setChildProcessModifier([test] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test may have died before the line above took effect.
        if (getppid() != test)
            _exit(127);
    });
#else
    Q_UNUSED(process);
#endif
}
