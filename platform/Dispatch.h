// The events the program's handlers receive (drill timer ticks, button clicks, the form's
// creation and destruction) run through Dispatch, so that an error out of a handler never
// unwinds into Qt's event loop. What escapes the handler goes to the installed exception handler
// (the application object's HandleException once it exists). Not every callback comes here:
// what Qt calls directly, outside the window's handlers (the media player's own timers, the
// answers of D-Bus services), does not run through Dispatch.
//
// A Qt signal reaches a handler the same way through ConnectDispatched, and a call put off
// until the event under way is over through PostDispatched: nothing a handler raises ever
// unwinds through Qt's signal and slot code.
#pragma once

#include "platform/ScopedInstall.h"

#include <QMetaObject>
#include <QObject>

#include <exception>
#include <functional>

using ExceptionHandler = std::function<void(std::exception_ptr)>;

// True when the handler returned normally.
bool Dispatch(const std::function<void()>& handler) noexcept;

// Hands an error caught elsewhere (a part that reports a failure after the call that caused it
// returned) to where an error that escapes a handler goes.
void DispatchError(std::exception_ptr error) noexcept;

// Connects signal to receiver's handler, which then runs as a tick or a click does: through
// Dispatch, with the signal's arguments.
template <class Sender, class... SignalArgs, class Receiver, class... Args>
QMetaObject::Connection ConnectDispatched(Sender* sender, void (Sender::*signal)(SignalArgs...),
    Receiver* receiver, void (Receiver::*handler)(Args...))
{
    return QObject::connect(sender, signal, receiver,
        [receiver, handler](SignalArgs... args) { Dispatch([&] { (receiver->*handler)(args...); }); });
}

// Runs receiver's handler through Dispatch once the event under way is over (unless the
// receiver has gone by then).
template <class Receiver> void PostDispatched(Receiver* receiver, void (Receiver::*handler)())
{
    QMetaObject::invokeMethod(
        receiver, [receiver, handler] { Dispatch([&] { (receiver->*handler)(); }); }, Qt::QueuedConnection);
}

// While it exists, escaped errors go to handler (null: a warning on stderr).
class ScopedExceptionHandler : public ScopedInstall<ExceptionHandler> {
public:
    explicit ScopedExceptionHandler(ExceptionHandler handler);
};
