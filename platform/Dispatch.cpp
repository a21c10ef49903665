#include "platform/Dispatch.h"

#include <QDebug>

namespace {

void ReportToStderr(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning("Unhandled error: %s", e.what());
    } catch (...) {
        qWarning("Unhandled error of unknown kind");
    }
}

ExceptionHandler& InstalledHandler()
{
    static ExceptionHandler handler = ReportToStderr;
    return handler;
}

} // namespace

bool Dispatch(const std::function<void()>& handler) noexcept
{
    try {
        handler();
        return true;
    } catch (...) {
        // The exception handler itself may raise (a failing dialog, say); that must not
        // escape into Qt either.
        DispatchError(std::current_exception());
        return false;
    }
}

void DispatchError(std::exception_ptr error) noexcept
{
    try {
        InstalledHandler()(error);
    } catch (...) {
        ReportToStderr(std::current_exception());
    }
}

ScopedExceptionHandler::ScopedExceptionHandler(ExceptionHandler handler)
    : ScopedInstall(InstalledHandler(), handler ? std::move(handler) : ExceptionHandler(ReportToStderr))
{
}
