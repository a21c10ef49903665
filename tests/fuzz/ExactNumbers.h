// Exact arithmetic for the fuzz reference: big naturals, rounding to the x87 extended format,
// and exact decimal expansions. Built without the fuzzer's coverage hooks (see CMakeLists.txt):
// its long loops would otherwise cost a hook per comparison and slow the runs fifty-fold.
// Uses no floating-point operation and no library conversion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Exact {

using u128 = unsigned __int128;

// A long double as m * 2^u. Normal numbers have 2^63 <= m < 2^64 and kMinU <= u <= kMaxU;
// subnormals and zero have m < 2^63 and u == kMinU.
constexpr int kMinU = -16445;
constexpr int kMaxU = 16320;
constexpr std::uint64_t kTopBit = std::uint64_t { 1 } << 63;

struct Extended {
    bool tooLarge = false; // rounded past the largest long double
    std::uint64_t m = 0;
    int u = kMinU;
};

int BitLength(u128 v);

// Rounds (q + f) * 2^e, 0 <= f < 1 and f > 0 exactly when sticky, to nearest with ties to
// even: 64 significant bits, subnormals down to 2^kMinU.
Extended RoundToExtended(u128 q, std::int64_t e, bool sticky);

// Rounds digits * 10^scale; digits are decimal digits without leading zeros, at least one.
Extended RoundDecimal(std::string_view digits, std::int64_t scale);

// The decimal digits of m * 2^power (power >= 0) or of m * 5^-power (power < 0); so for
// power < 0 they are the digits of m * 2^power with -power places after the point.
std::string ExactDigits(u128 m, std::int64_t power);

} // namespace Exact
