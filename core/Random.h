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

    // Mixes a draw over 2147483647 with both halves of a high-resolution counter reading.
    void ReseedWith(std::uint64_t counter) noexcept;

private:
    std::uint32_t fState;
};

// The program's generator, reseeded at start: the window's shot decisions draw from it unless
// the window is given another.
RandomGenerator& ProcessRandom() noexcept;
