/*
 * Runs a function on a new QThread while the calling thread spins a local event loop that ignores
 * user input, so that queued progress updates still repaint an application-modal progress dialog.
 * A counter marks work under way, and an exception from the work is carried back and rethrown on
 * the caller's thread.
 */
#include "staff/gui/BackgroundWork.h"

#include "platform/widgets/MessageBox.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>

#include <exception>
#include <memory>

namespace {
// Short work ends before anything flashes on screen.
constexpr int ShowAfterMs = 400;
} // namespace

namespace {
// Only the GUI thread starts work.
int s_running = 0;
} // namespace

bool BackgroundWork::isRunning()
{
    return s_running > 0;
}

void BackgroundWork::run(QWidget* parent, const QString& label,
                         const std::function<void(const Progress&)>& work)
{
    QProgressDialog dialog(label, QString(), 0, 0, parent);
    dialog.setObjectName(QStringLiteral("progressDialog"));
    dialog.setWindowTitle(MessageBox::applicationTitle());
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(ShowAfterMs);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);

    // The range 0..0 shows a busy bar until the first call. A total of 0 becomes maximum 1, and
    // done 7 of 5 is clamped to 5.
    const Progress progress = [&dialog](int done, int total) {
        QMetaObject::invokeMethod(
            &dialog,
            [&dialog, done, total] {
                dialog.setMaximum(qMax(total, 1));
                dialog.setValue(qBound(0, done, qMax(total, 1)));
            },
            Qt::QueuedConnection);
    };
    std::exception_ptr failure;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            work(progress);
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    ++s_running;
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // finished can arrive before the thread has fully returned, so waiting keeps the QThread alive
    // until it has.
    thread->wait();
    --s_running;
    if (failure)
        std::rethrow_exception(failure);
}
