#include "platform/widgets/FormFrame.h"

#include "platform/widgets/FontSetup.h"
#include "platform/widgets/SystemColors.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

QWidget* FormFrame::setUp(QWidget* form, Kind kind, const QSize& clientSize)
{
    Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (kind != Kind::SizeableToolWindow)
        flags |= Qt::MSWindowsFixedSizeDialogHint;
    // A Qt tool window loses its task-bar button, so the main window stays a normal window.
    flags |= kind == Kind::MainWindow ? Qt::Window : Qt::Tool;
    form->setWindowFlags(flags);
    // Only the main window ends the program when it closes.
    form->setAttribute(Qt::WA_QuitOnClose, kind == Kind::MainWindow);

    QPalette palette = form->palette();
    palette.setColor(QPalette::Window, SystemColors::gradientInactiveCaption());
    palette.setColor(QPalette::WindowText, SystemColors::windowText());
    form->setPalette(palette);
    form->setAutoFillBackground(true);
    // Lets the style sheet give forms their background, as it does for plain widgets.
    form->setAttribute(Qt::WA_StyledBackground);
    form->setProperty("form", true);
    form->setFont(FontSetup::tahoma(11));

    auto* client = new QWidget(form);
    client->setObjectName(QStringLiteral("ClientArea"));
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(BorderWidth, BorderWidth, BorderWidth, BorderWidth);
    layout->setSpacing(0);
    layout->addWidget(client);

    const QSize outer = clientSize + QSize(2 * BorderWidth, 2 * BorderWidth);
    if (kind == Kind::SizeableToolWindow)
        form->resize(outer);
    else
        form->setFixedSize(outer);

#ifdef Q_OS_WIN
    if (kind == Kind::MainWindow) {
        // The small caption of a tool window, yet the main window keeps its task-bar button.
        const HWND hwnd = reinterpret_cast<HWND>(form->winId());
        SetWindowLongPtrW(hwnd, GWL_EXSTYLE,
                          GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_TOOLWINDOW | WS_EX_APPWINDOW);
    }
#endif

    centreOnDesktop(form);
    return client;
}

void FormFrame::centreOnDesktop(QWidget* form)
{
    // The primary screen, so that a form never straddles two monitors. The frame is not known
    // before the window manager has drawn it, so the client area is what is centred.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect geometry(QPoint(), form->size());
    geometry.moveCenter(screen->availableGeometry().center());
    form->setGeometry(geometry);
}
