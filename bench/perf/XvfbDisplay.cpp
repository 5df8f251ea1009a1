/*
 * Starts a private Xvfb server on a free display number with a fresh random access cookie. It
 * connects through xcb and subscribes to substructure-notify on the root window, so map
 * notifications of top-level windows arrive on that connection. start must succeed before
 * environment, drain or waitForMap are used, since they read the display and connection it sets.
 * drain discards pending events before a program is launched, and waitForMap then waits for the
 * next managed window to be mapped. The destructor disconnects, then stops the server, by SIGTERM
 * first and by kill if needed.
 */
#include "bench/perf/XvfbDisplay.h"

#include "tests/util/DieWithTest.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <poll.h>

XvfbDisplay::XvfbDisplay() = default;

XvfbDisplay::~XvfbDisplay()
{
    if (m_connection)
        xcb_disconnect(m_connection);
    if (m_server && m_server->state() != QProcess::NotRunning) {
        // Up to 5 seconds for a SIGTERM exit, then kill and a last 2-second wait for the process
        // to be reaped.
        m_server->terminate();
        if (!m_server->waitForFinished(5000))
            m_server->kill();
        m_server->waitForFinished(2000);
    }
}

bool XvfbDisplay::start(QString* error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // A display number nobody uses, as xvfb-run -a finds one.
    int number = -1;
    // Starts at a random number from 90 to 489 and scans up to 999, so parallel runs rarely pick
    // the same number; a number is free when neither its lock file nor its socket exists. For
    // example, a draw of 120 checks :210 first.
    for (int n = 90 + int(QRandomGenerator::global()->bounded(400)); n < 1000; ++n) {
        if (!QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) &&
            !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) {
            number = n;
            break;
        }
    }
    if (number < 0) {
        *error = QStringLiteral("no free X display number");
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    m_authority = m_dir.filePath(QStringLiteral("Xauthority"));
    // 16 random bytes from the system generator, filled as four 32-bit words and passed to xauth
    // as 32 hex characters, stored in a file inside the temporary folder.
    QByteArray cookie(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(cookie.data()), 4);
    QProcess xauth;
    xauth.start(QStringLiteral("xauth"),
                {QStringLiteral("-q"), QStringLiteral("-f"), m_authority, QStringLiteral("add"), m_display,
                 QStringLiteral("MIT-MAGIC-COOKIE-1"), QString::fromLatin1(cookie.toHex())});
    if (!xauth.waitForFinished(10000) || xauth.exitCode() != 0) {
        *error = QStringLiteral("xauth failed (Debian package xauth)");
        return false;
    }

    m_server = std::make_unique<QProcess>();
    // Output is dropped and errors go to Xvfb.log in the temporary folder, which lasts as long as
    // this object.
    m_server->setStandardOutputFile(QProcess::nullDevice());
    m_server->setStandardErrorFile(m_dir.filePath(QStringLiteral("Xvfb.log")));
    dieWithTest(*m_server);
    // -auth makes the server require the cookie, -nolisten tcp keeps it on the local socket, and
    // -noreset stops it from resetting when its last client disconnects.
    m_server->start(QStringLiteral("Xvfb"),
                    {m_display, QStringLiteral("-auth"), m_authority, QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_server->waitForStarted(10000)) {
        *error = QStringLiteral("cannot run Xvfb (Debian package xvfb)");
        return false;
    }
    // Set for this process too, so that xcb_connect below presents the cookie.
    const QByteArray authority = QFile::encodeName(m_authority);
    ::setenv("XAUTHORITY", authority.constData(), 1);
    QDeadlineTimer deadline(10000);
    // Xvfb opens its socket some time after starting, so connecting is retried every 50 ms for up
    // to 10 seconds, stopping early if the server exits. A failed connection must still be
    // disconnected to free it.
    while (!deadline.hasExpired() && m_server->state() == QProcess::Running) {
        m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
        if (!xcb_connection_has_error(m_connection))
            break;
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        QThread::msleep(50);
    }
    if (!m_connection) {
        *error = QStringLiteral("Xvfb did not come up on %1").arg(m_display);
        return false;
    }
    // SUBSTRUCTURE_NOTIFY on the first screen's root delivers a MapNotify for each child of the
    // root, which means every top-level window.
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    // Sends the request now, so no window mapped after start returns is missed.
    xcb_flush(m_connection);
    return true;
}

// Copies this process's environment with the display and cookie file added, and drops
// QT_QPA_PLATFORM and WAYLAND_DISPLAY so that a Qt program does not follow an offscreen or Wayland
// setting of the parent.
QProcessEnvironment XvfbDisplay::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("XAUTHORITY"), m_authority);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

void XvfbDisplay::drain()
{
    // Each event from xcb_poll_for_event is allocated with malloc and has to be freed by the
    // caller.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
        std::free(event);
}

bool XvfbDisplay::waitForMap(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            // The top bit of response_type marks events sent by SendEvent, so it is masked off;
            // override-redirect windows such as menus and tooltips do not count.
            const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                                !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
            std::free(event);
            if (mapped)
                return true;
        }
        // A broken connection ends the wait at once instead of spinning until the deadline.
        if (xcb_connection_has_error(m_connection))
            return false;
        // Sleeps in poll until the socket has data or the deadline ends. The timeout is at least 1
        // ms, because 0 would make the loop spin and -1 (no deadline) would block forever.
        pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        ::poll(&fd, 1, int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return false;
}
