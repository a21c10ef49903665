// Typed-seconds texts for the reader's tests: random ones, and ones aimed at the places where a
// reader that rounds differently from x87 extended precision goes wrong (halfway points of both
// roundings, products next to whole milliseconds, the 32- and 64-bit edges, long digit runs, the
// ends of the range). Integer arithmetic only, so every CPU makes the same texts from a seed.
#pragma once

#include <cstdint>
#include <string>

namespace SecondsTexts {

// The decimal digits of 2^exponent (exponent >= 0).
std::string PowerOfTwoDigits(int exponent);

// The smallest number too large for the x87 format, 2^16384 - 2^16319 (halfway from the largest
// long double to 2^16384), as its 4933 decimal digits.
std::string ReadableLimitDigits();

// The exact decimal form of numerator * 2^-fractionBits, with a comma as the decimal mark
// ("0,0009765625" for 1 and 10). numerator is (high << 64) + low, below 2^66.
std::string ExactDecimal(std::uint64_t high, std::uint64_t low, int fractionBits);

// One text after another, from a seed; the same seed gives the same texts on every CPU.
// Texts are UTF-8, with a comma as the decimal mark and never a tab or a line break.
class Generator {
public:
    explicit Generator(std::uint64_t seed);

    std::string Next();

    // A random number below bound (bound > 0).
    std::uint64_t Below(std::uint64_t bound);

private:
    std::uint64_t Random();
    static const std::string& Limit();
    std::string Digits(std::uint64_t count);
    std::string LayOut(const std::string& digits, std::int64_t places, bool negative);
    std::string Typical();
    std::string MillisecondCount();
    std::string NearBinaryPoint();
    std::string LongDigits();
    std::string IntegerEdge();
    std::string Extremes();
    std::string Junk();

    std::uint64_t state_;
};

} // namespace SecondsTexts
