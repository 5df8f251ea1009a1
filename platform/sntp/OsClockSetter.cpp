/*
 * Converts a UTC instant into the platform's clock-setting call, a SYSTEMTIME on Windows and a
 * seconds-and-nanoseconds timespec elsewhere, and returns whether the system accepted it.
 */
#include "platform/sntp/OsClockSetter.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <ctime>
#endif

bool OsClockSetter::setSystemTime(const QDateTime& utc)
{
    if (!utc.isValid())
        return false;
    const QDateTime t = utc.toUTC();
#ifdef Q_OS_WIN
    // SetSystemTime enables the system-time privilege itself when the token holds it.
    SYSTEMTIME st{};
    st.wYear = WORD(t.date().year());
    st.wMonth = WORD(t.date().month());
    // Qt numbers Monday 1 to Sunday 7, while SYSTEMTIME counts Sunday as 0, so 7 % 7 gives 0.
    st.wDayOfWeek = WORD(t.date().dayOfWeek() % 7);
    st.wDay = WORD(t.date().day());
    st.wHour = WORD(t.time().hour());
    st.wMinute = WORD(t.time().minute());
    st.wSecond = WORD(t.time().second());
    st.wMilliseconds = WORD(t.time().msec());
    return SetSystemTime(&st) != 0;
#else
    const qint64 ms = t.toMSecsSinceEpoch();
    timespec ts{};
    ts.tv_sec = time_t(ms / 1000);
    ts.tv_nsec = long(ms % 1000) * 1000000L;
    // Before 1970 the remainder is negative: -1500 ms gives -1 s and -500000000 ns, and borrowing
    // a second yields -2 s and 500000000 ns.
    if (ts.tv_nsec < 0) {
        ts.tv_sec -= 1;
        ts.tv_nsec += 1000000000L;
    }
    return clock_settime(CLOCK_REALTIME, &ts) == 0;
#endif
}
