#include "platform/widgets/EventDispatcher.h"

#include "base/core/Exception.h"
#include "platform/widgets/MessageBox.h"

#include <QApplication>

namespace EventDispatcher {

void showCurrentException()
{
    QString text;
    try {
        throw;
    } catch (const Exception& e) {
        text = e.message();
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        // A thrown value that is not an exception carries no message.
    }
    MessageBox::showError(text, QApplication::activeWindow());
}

void run(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (...) {
        showCurrentException();
    }
}

} // namespace EventDispatcher
