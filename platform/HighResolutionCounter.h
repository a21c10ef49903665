// The clock the shot decision reseeds its generator from.
#pragma once

#include "platform/ScopedInstall.h"

#include <cstdint>
#include <functional>

// A 64-bit high-resolution counter: QueryPerformanceCounter on Windows (GetTickCount when it
// fails), a monotonic nanosecond clock elsewhere (the wall clock's millisecond count when that
// fails). Read through the installed counter source.
std::uint64_t ReadHighResolutionCounter() noexcept;

// Where ReadHighResolutionCounter reads, while it exists: a test's fixed readings in place of
// the system's counter.
using CounterSource = std::function<std::uint64_t()>;
class ScopedCounterSource : public ScopedInstall<CounterSource> {
public:
    explicit ScopedCounterSource(CounterSource source);
};
