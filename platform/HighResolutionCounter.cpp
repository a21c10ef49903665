#include "platform/HighResolutionCounter.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <chrono>
#include <ctime>
#endif

std::uint64_t ReadHighResolutionCounter() noexcept
{
#ifdef _WIN32
    LARGE_INTEGER counter;
    if (QueryPerformanceCounter(&counter) != 0)
        return static_cast<std::uint64_t>(counter.QuadPart);
    return std::uint64_t { GetTickCount() };
#else
    timespec now {};
    if (clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
        return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
    }
    // The monotonic clock just failed, and the steady clock reads that same clock: fall back on
    // the wall clock, in milliseconds as Windows' fallback counts.
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
#endif
}
