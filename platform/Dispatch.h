// The events the program's handlers receive (drill timer ticks, button clicks, the form's
// creation and destruction) run through Dispatch, so that an error out of a handler never
// unwinds into Qt's event loop. What escapes the handler goes to the installed exception handler
// (the application object's HandleException once it exists). Not every callback comes here:
// what Qt calls directly, outside the window's handlers (the media player's own timers, the
// answers of D-Bus services), does not run through Dispatch.
#pragma once

#include "platform/ScopedInstall.h"

#include <exception>
#include <functional>

using ExceptionHandler = std::function<void(std::exception_ptr)>;

// True when the handler returned normally.
bool Dispatch(const std::function<void()>& handler) noexcept;

// While it exists, escaped errors go to handler (null: a warning on stderr).
class ScopedExceptionHandler : public ScopedInstall<ExceptionHandler> {
public:
    explicit ScopedExceptionHandler(ExceptionHandler handler);
};
