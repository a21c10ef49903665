#include "core/Random.h"

namespace {

constexpr std::uint32_t kMultiplier = 134775813u; // 0x08088405
constexpr std::uint32_t kReseedRange = 2147483647u;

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

RandomGenerator& ProcessRandom() noexcept
{
    static RandomGenerator generator(0);
    return generator;
}
