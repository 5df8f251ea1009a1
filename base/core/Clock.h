#pragma once

#include <QDateTime>

// Every reading of "now" goes through Clock so that tests can live on any day of the
// admission calendar. Tests install a MockClock with setInstance().
class Clock
{
public:
    virtual ~Clock() = default;

    static QDateTime currentDateTime(); // local time
    static QDateTime currentDateTimeUtc();
    static qint64 currentMSecsSinceEpoch();

    // Takes ownership; nullptr restores the system clock.
    static void setInstance(Clock* clock);
    static Clock* instance();

protected:
    virtual QDateTime currentDateTimeImpl() const;
};
