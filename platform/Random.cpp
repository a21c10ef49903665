#include "platform/Random.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <chrono>
#include <ctime>
#endif

namespace {

constexpr std::uint32_t kMultiplier = 134775813u; // 0x08088405
constexpr std::uint32_t kReseedRange = 2147483647u;

CounterSource gCounterSource = ReadHighResolutionCounter;

} // namespace

void RandomGenerator::Step() noexcept
{
    // Unsigned 32-bit arithmetic wraps, which is exactly the modulo 2^32 the step needs.
    fState = fState * kMultiplier + 1u;
}

std::uint32_t RandomGenerator::Draw(std::uint32_t range) noexcept
{
    Step();
    // The high half of the product, not a remainder: the low bits of this generator are
    // poorly mixed (the lowest one simply alternates), the high ones are not.
    return static_cast<std::uint32_t>((std::uint64_t { fState } * range) >> 32);
}

void RandomGenerator::ReseedWith(std::uint64_t counter) noexcept
{
    const std::uint32_t mixed = Draw(kReseedRange);
    fState = static_cast<std::uint32_t>(counter) ^ static_cast<std::uint32_t>(counter >> 32) ^ mixed;
}

void RandomGenerator::Reseed() noexcept
{
    ReseedWith(gCounterSource());
}

CounterSource SetCounterSource(CounterSource source) noexcept
{
    const CounterSource previous = gCounterSource;
    gCounterSource = source ? source : ReadHighResolutionCounter;
    return previous;
}

RandomGenerator& ProcessRandom() noexcept
{
    static RandomGenerator generator(0);
    return generator;
}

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
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
#endif
}
