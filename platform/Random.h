// The process-wide pseudo-random generator behind the shot decision: one 32-bit state, a linear
// congruential step, draws taken from the high half of a 64-bit product.
#pragma once

#include <cstdint>

class RandomGenerator {
public:
    explicit RandomGenerator(std::uint32_t state = 0)
        : fState(state)
    {
    }

    std::uint32_t State() const noexcept { return fState; }
    void SetState(std::uint32_t state) noexcept { fState = state; }

    // One step: state * 134775813 + 1 (mod 2^32).
    void Step() noexcept;

    // One step, then a number from 0 to range - 1: the high 32 bits of state * range.
    std::uint32_t Draw(std::uint32_t range) noexcept;

    // Mixes a draw over 2147483647 with both halves of the high-resolution counter (read
    // through the installed counter source).
    void Reseed() noexcept;
    void ReseedWith(std::uint64_t counter) noexcept;

private:
    std::uint32_t fState;
};

// The generator the program draws from; the tests seed it.
RandomGenerator& ProcessRandom() noexcept;

// A 64-bit high-resolution counter: QueryPerformanceCounter on Windows (GetTickCount when it
// fails), a monotonic nanosecond clock elsewhere (a millisecond count when that fails).
std::uint64_t ReadHighResolutionCounter() noexcept;

// Where Reseed reads its counter; tests install a fixed one. Returns the previous source;
// null restores ReadHighResolutionCounter.
using CounterSource = std::uint64_t (*)() noexcept;
CounterSource SetCounterSource(CounterSource source) noexcept;
