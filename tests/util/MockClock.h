#pragma once

#include "base/core/Clock.h"

// A clock that stands still until a test moves it.
class MockClock : public Clock
{
public:
    explicit MockClock(QDateTime now) : m_now(std::move(now)) {}

    void setNow(const QDateTime& now) { m_now = now; }
    void advanceMSecs(qint64 ms) { m_now = m_now.addMSecs(ms); }

    // Installs a fresh mock as the program's clock and returns it (owned by Clock).
    static MockClock* install(const QDateTime& now)
    {
        auto* c = new MockClock(now);
        Clock::setInstance(c);
        return c;
    }

protected:
    QDateTime currentDateTimeImpl() const override { return m_now; }

private:
    QDateTime m_now;
};
