// Every event that reaches our code (timer tick, button click, form creation) runs through
// Dispatch, so that an error never unwinds into Qt's event loop. What escapes the handler goes
// to the installed exception handler (the application object's HandleException once it exists).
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
