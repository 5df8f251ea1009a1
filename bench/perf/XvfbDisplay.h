#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>

struct xcb_connection_t;

// A private X server (Xvfb, with its own access cookie) and a connection to it that sees every
// top-level window being mapped, so a program's start can be timed to its first window on screen.
class XvfbDisplay
{
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool start(QString* error);
    // DISPLAY and XAUTHORITY for the programs shown on it.
    QProcessEnvironment environment() const;

    // Forgets the windows mapped so far.
    void drain();
    // Waits for the next managed (not override-redirect) top-level window to be mapped.
    bool waitForMap(int timeoutMs);

private:
    QTemporaryDir m_dir;
    QString m_display;
    QString m_authority;
    std::unique_ptr<QProcess> m_server;
    xcb_connection_t* m_connection = nullptr;
};
