#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class OsClockSetter;
class SystemClockSetter;

// SNTP client (RFC 4330, version 3, client mode) for the main window's trusted time.
// Each call is one blocking exchange on the calling thread, bounded by the reply timeout.
// Only a datagram that answers our own request is looked at: from the address and port
// the request went to, in server mode, echoing our transmit timestamp. Anything else is
// ignored while waiting, so a forged packet can neither decide nor shorten the exchange.
class TIdSNTP : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Host READ Host WRITE setHost)
    Q_PROPERTY(quint16 Port READ Port WRITE setPort)

public:
    static constexpr int DefaultReceiveTimeoutMs = 2000;
    static constexpr int MaxReceiveTimeoutMs = 10000;

    // Host, port, reply timeout and whether the clock may be set start from the
    // deployment settings; the clock is set through the operating system.
    explicit TIdSNTP(QObject* parent = nullptr);
    ~TIdSNTP() override;

    QString Host() const { return m_host; }
    void setHost(const QString& host) { m_host = host; }
    quint16 Port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }

    // Milliseconds; non-positive means the default, longer values are capped because
    // the windows do not respond while an exchange runs.
    int receiveTimeout() const { return m_timeoutMs; }
    void setReceiveTimeout(int ms);

    // When off, SyncTime never sets the clock and so always returns false.
    bool clockSettingEnabled() const { return m_clockSettingEnabled; }
    void setClockSettingEnabled(bool enabled) { m_clockSettingEnabled = enabled; }

    // Not owned; nullptr goes back to the operating system's clock.
    void setClockSetter(SystemClockSetter* setter);

    // One exchange; on a valid reply sets the computer's clock to the server's time.
    // True only when the clock was set. Raises when the host cannot be resolved or the
    // request cannot be sent.
    virtual bool SyncTime();
    // One exchange; the server's time in local time, or the empty value when no valid
    // reply came. Raises like SyncTime.
    virtual QDateTime DateTime();

private:
    // The server's transmit time (UTC) from a valid reply.
    std::optional<QDateTime> exchange();

    QString m_host;
    quint16 m_port = 123;
    int m_timeoutMs = DefaultReceiveTimeoutMs;
    bool m_clockSettingEnabled = true;
    std::unique_ptr<OsClockSetter> m_osClock;
    SystemClockSetter* m_clockSetter = nullptr;
};
