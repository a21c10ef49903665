// The clock the shot decision reseeds its generator from.
#pragma once

#include <cstdint>
#include <functional>

// A 64-bit high-resolution counter: QueryPerformanceCounter on Windows (GetTickCount when it
// fails), a monotonic nanosecond clock elsewhere (the wall clock's millisecond count when that
// fails).
std::uint64_t ReadHighResolutionCounter() noexcept;

// Where a counter is read: ReadHighResolutionCounter in the program, fixed readings in a test.
using CounterSource = std::function<std::uint64_t()>;
