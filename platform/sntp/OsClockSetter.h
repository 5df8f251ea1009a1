#pragma once

#include "platform/sntp/SystemClockSetter.h"

// Sets the operating system's clock. Needs the system-time privilege; without it the
// call fails harmlessly and returns false. Never used by the tests.
class OsClockSetter : public SystemClockSetter
{
public:
    bool setSystemTime(const QDateTime& utc) override;
};
