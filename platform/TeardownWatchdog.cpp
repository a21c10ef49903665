#include "platform/TeardownWatchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

TeardownWatchdog::TeardownWatchdog(int exitCode, int limitMs)
    : fThread([this, exitCode, limitMs] {
        std::unique_lock lock(fMutex);
        if (fReturned.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return fDone; }))
            return;
        // Ends the process as main would have; what the teardown had left undone goes with it.
        std::fflush(nullptr);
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
