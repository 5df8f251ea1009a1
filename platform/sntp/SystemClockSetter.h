#pragma once

#include <QDateTime>

// The one way the program may change the computer's clock. The time client only ever
// talks to this interface, so tests can hand it a fake and never touch the real clock.
class SystemClockSetter
{
public:
    virtual ~SystemClockSetter() = default;

    // Sets the computer's clock to the given instant; false when the system refuses
    // (the usual case: the user lacks the system-time privilege).
    virtual bool setSystemTime(const QDateTime& utc) = 0;
};
