#include "platform/TeardownWatchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Writes out what a stream still holds, unless another thread holds the stream: one stuck
// writing to a pipe nobody reads would keep its lock for ever, and the process must end anyway.
void FlushIfFree(std::FILE* stream)
{
#if defined(_WIN32)
    (void)stream; // no try-lock on Windows' C streams; stderr is unbuffered, stdout is let go
#else
    if (ftrylockfile(stream) != 0)
        return;
    std::fflush(stream);
    funlockfile(stream);
#endif
}

} // namespace

TeardownWatchdog::TeardownWatchdog(int exitCode, int limitMs)
    : fThread([this, exitCode, limitMs] {
        std::unique_lock lock(fMutex);
        if (fReturned.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return fDone; }))
            return;
        // Ends the process as main would have; what the teardown had left undone goes with it.
        FlushIfFree(stdout);
        FlushIfFree(stderr);
        std::_Exit(exitCode);
    })
{
}

TeardownWatchdog::~TeardownWatchdog()
{
    {
        const std::lock_guard lock(fMutex);
        fDone = true;
    }
    fReturned.notify_one();
    fThread.join();
}
