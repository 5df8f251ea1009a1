#pragma once

#include <QObject>

#include <exception>
#include <functional>
#include <utility>

// Qt must not be unwound by an exception, so every event handler runs through here:
// whatever escapes it is shown in the error box and the program carries on.
namespace EventDispatcher {

// Runs the handler; an escaping exception is shown, a non-exception value as an empty message.
void run(const std::function<void()>& handler);
// Shows the exception currently being handled (call inside a catch block).
void showCurrentException();

// connect() for handlers: the slot runs through run().
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection connect(const Sender* sender, Signal signal, const QObject* context, Handler handler)
{
    return QObject::connect(sender, signal, context,
                            [handler = std::move(handler)](auto&&...) { run(handler); });
}

} // namespace EventDispatcher
