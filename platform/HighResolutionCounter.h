// The clock the shot decision reseeds its generator from.
#pragma once

#include <cstdint>

// A 64-bit high-resolution counter: QueryPerformanceCounter on Windows (GetTickCount when it
// fails), a monotonic nanosecond clock elsewhere (a millisecond count when that fails). Read
// through the installed counter source.
std::uint64_t ReadHighResolutionCounter() noexcept;

// Where ReadHighResolutionCounter reads; tests install a fixed one. Returns the previous source;
// null restores the system's counter.
using CounterSource = std::uint64_t (*)() noexcept;
CounterSource SetCounterSource(CounterSource source) noexcept;
