#pragma once

#include "platform/sntp/SystemClockSetter.h"

#include <QList>

// Stands in for the computer's clock: records each setting and answers as told.
// Every test that lets the time client set the clock injects one of these.
class FakeClockSetter : public SystemClockSetter
{
public:
    explicit FakeClockSetter(bool allowed = true) : m_allowed(allowed) {}

    bool setSystemTime(const QDateTime& utc) override
    {
        m_calls.append(utc);
        return m_allowed;
    }

    void setAllowed(bool allowed) { m_allowed = allowed; }
    const QList<QDateTime>& calls() const { return m_calls; }

private:
    bool m_allowed;
    QList<QDateTime> m_calls;
};
