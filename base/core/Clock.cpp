/*
 * Keeps one Clock for the whole process, made on first use, and sends every static reading through
 * its virtual hook. A subclass installed with setInstance therefore changes every reading,
 * converted here to local time, UTC or milliseconds.
 */
#include "base/core/Clock.h"

#include <memory>

namespace {
std::unique_ptr<Clock>& storage()
{
    static std::unique_ptr<Clock> s_clock;
    return s_clock;
}
} // namespace

QDateTime Clock::currentDateTime()
{
    return instance()->currentDateTimeImpl().toLocalTime();
}

QDateTime Clock::currentDateTimeUtc()
{
    return instance()->currentDateTimeImpl().toUTC();
}

qint64 Clock::currentMSecsSinceEpoch()
{
    return instance()->currentDateTimeImpl().toMSecsSinceEpoch();
}

void Clock::setInstance(Clock* clock)
{
    // reset deletes the previous instance, so a pointer taken from instance() before this call is
    // left dangling.
    storage().reset(clock);
}

Clock* Clock::instance()
{
    auto& s = storage();
    if (!s)
        s = std::make_unique<Clock>();
    return s.get();
}

QDateTime Clock::currentDateTimeImpl() const
{
    return QDateTime::currentDateTime();
}
