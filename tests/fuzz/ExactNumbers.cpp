#include "ExactNumbers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace Exact {
namespace {

// A natural number of any size, binary limbs, least significant first.

class Natural {
public:
    Natural() = default;
    explicit Natural(u128 v)
    {
        for (; v != 0; v >>= 32)
            limbs_.push_back(std::uint32_t(v));
    }

    static Natural FromDecimal(std::string_view digits)
    {
        Natural n;
        std::size_t k = 0;
        while (k < digits.size()) {
            const std::size_t take = std::min<std::size_t>(9, digits.size() - k);
            std::uint32_t chunk = 0;
            std::uint32_t scale = 1;
            for (std::size_t d = 0; d < take; ++d) {
                chunk = chunk * 10 + std::uint32_t(digits[k + d] - '0');
                scale *= 10;
            }
            n.MulAdd(scale, chunk);
            k += take;
        }
        return n;
    }

    static Natural PowerOfFive(std::int64_t exponent)
    {
        Natural n(1);
        for (; exponent >= 13; exponent -= 13)
            n.MulAdd(1220703125u, 0); // 5^13
        std::uint32_t rest = 1;
        for (; exponent > 0; --exponent)
            rest *= 5;
        n.MulAdd(rest, 0);
        return n;
    }

    bool IsZero() const { return limbs_.empty(); }

    void MulAdd(std::uint32_t factor, std::uint32_t addend)
    {
        std::uint64_t carry = addend;
        for (std::uint32_t& limb : limbs_) {
            const std::uint64_t t = std::uint64_t(limb) * factor + carry;
            limb = std::uint32_t(t);
            carry = t >> 32;
        }
        if (carry != 0)
            limbs_.push_back(std::uint32_t(carry));
        Trim();
    }

    void MulPowerOfTen(std::int64_t exponent)
    {
        for (; exponent >= 9; exponent -= 9)
            MulAdd(1000000000u, 0);
        std::uint32_t rest = 1;
        for (; exponent > 0; --exponent)
            rest *= 10;
        MulAdd(rest, 0);
    }

    std::size_t BitLength() const
    {
        if (limbs_.empty())
            return 0;
        std::size_t top = 0;
        for (std::uint32_t v = limbs_.back(); v != 0; v >>= 1)
            ++top;
        return 32 * (limbs_.size() - 1) + top;
    }

    bool Bit(std::size_t i) const
    {
        const std::size_t word = i / 32;
        return word < limbs_.size() && ((limbs_[word] >> (i % 32)) & 1) != 0;
    }

    bool AnyBitBelow(std::size_t n) const
    {
        for (std::size_t i = 0; i < n; ++i) {
            if (i % 32 == 0 && i + 32 <= n) {
                if (i / 32 < limbs_.size() && limbs_[i / 32] != 0)
                    return true;
                i += 31;
            } else if (Bit(i)) {
                return true;
            }
        }
        return false;
    }

    u128 Bits(std::size_t low, int count) const
    {
        u128 r = 0;
        for (int b = count - 1; b >= 0; --b)
            r = (r << 1) | u128(Bit(low + std::size_t(b)));
        return r;
    }

    void ShiftLeft(std::size_t bits)
    {
        if (limbs_.empty())
            return;
        limbs_.insert(limbs_.begin(), bits / 32, 0);
        const unsigned rest = bits % 32;
        if (rest != 0) {
            std::uint32_t carry = 0;
            for (std::uint32_t& limb : limbs_) {
                const std::uint32_t next = limb >> (32 - rest);
                limb = (limb << rest) | carry;
                carry = next;
            }
            if (carry != 0)
                limbs_.push_back(carry);
        }
    }

    void ShiftRightOne()
    {
        for (std::size_t i = 0; i < limbs_.size(); ++i) {
            const std::uint32_t high = i + 1 < limbs_.size() ? limbs_[i + 1] << 31 : 0;
            limbs_[i] = (limbs_[i] >> 1) | high;
        }
        Trim();
    }

    // *this -= other; *this must not be smaller.
    void Subtract(const Natural& other)
    {
        std::int64_t borrow = 0;
        for (std::size_t i = 0; i < limbs_.size(); ++i) {
            std::int64_t t = std::int64_t(limbs_[i]) - borrow
                - (i < other.limbs_.size() ? std::int64_t(other.limbs_[i]) : 0);
            borrow = t < 0 ? 1 : 0;
            if (t < 0)
                t += std::int64_t { 1 } << 32;
            limbs_[i] = std::uint32_t(t);
        }
        Trim();
    }

    friend int Compare(const Natural& a, const Natural& b)
    {
        if (a.limbs_.size() != b.limbs_.size())
            return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
        for (std::size_t i = a.limbs_.size(); i-- > 0;) {
            if (a.limbs_[i] != b.limbs_[i])
                return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
        }
        return 0;
    }

private:
    void Trim()
    {
        while (!limbs_.empty() && limbs_.back() == 0)
            limbs_.pop_back();
    }

    std::vector<std::uint32_t> limbs_;
};

// The powers of five are the costly part, and the same few come up again and again (around
// the subnormals), so the last ones are kept.
const Natural& CachedPowerOfFive(std::int64_t exponent)
{
    static std::map<std::int64_t, Natural> cache;
    if (cache.size() > 64)
        cache.clear();
    auto it = cache.find(exponent);
    if (it == cache.end())
        it = cache.emplace(exponent, Natural::PowerOfFive(exponent)).first;
    return it->second;
}

// 2^power (power >= 0) or 5^-power (power < 0) in base 10^9, least significant limb first;
// kept like the powers above.
const std::vector<std::uint32_t>& CachedDecimalPower(std::int64_t power)
{
    static std::map<std::int64_t, std::vector<std::uint32_t>> cache;
    if (cache.size() > 64)
        cache.clear();
    auto it = cache.find(power);
    if (it != cache.end())
        return it->second;
    std::vector<std::uint32_t> limbs { 1 };
    const auto multiply = [&limbs](std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (std::uint32_t& limb : limbs) {
            const std::uint64_t t = std::uint64_t(limb) * factor + carry;
            limb = std::uint32_t(t % 1000000000u);
            carry = t / 1000000000u;
        }
        while (carry != 0) {
            limbs.push_back(std::uint32_t(carry % 1000000000u));
            carry /= 1000000000u;
        }
    };
    for (std::int64_t left = power; left > 0; left -= 29)
        multiply(std::uint32_t(1) << std::min<std::int64_t>(left, 29));
    for (std::int64_t left = -power; left > 0; left -= 13) {
        std::uint32_t factor = 1;
        for (std::int64_t k = 0; k < std::min<std::int64_t>(left, 13); ++k)
            factor *= 5;
        multiply(factor);
    }
    return cache.emplace(power, std::move(limbs)).first->second;
}

[[noreturn]] void InternalError(const char* what)
{
    std::fprintf(stderr, "\n*** reference slipped: %s\n", what);
    std::abort();
}

} // namespace

int BitLength(u128 v)
{
    int n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

Extended RoundToExtended(u128 q, std::int64_t e, bool sticky)
{
    Extended r;
    if (q == 0) {
        if (sticky)
            InternalError("a nonzero value below 2^e");
        return r;
    }
    const std::int64_t top = BitLength(q) - 1 + e; // 2^top <= value < 2^(top + 1)
    const std::int64_t u = std::max<std::int64_t>(top - 63, kMinU);
    const std::int64_t shift = u - e;
    u128 m;
    if (shift <= 0) {
        if (sticky)
            InternalError("fewer than 64 bits known of an inexact value");
        m = q << -shift;
    } else {
        m = shift >= 128 ? 0 : q >> shift;
        const bool half = shift - 1 < 128 && ((q >> (shift - 1)) & 1) != 0;
        bool below = sticky;
        if (shift - 1 >= 128)
            below = below || q != 0;
        else if (shift - 1 > 0)
            below = below || (q & ((u128(1) << (shift - 1)) - 1)) != 0;
        if (half && (below || (m & 1) != 0))
            ++m;
    }
    std::int64_t exponent = u;
    if (m == u128(1) << 64) {
        m = kTopBit;
        ++exponent;
    }
    r.m = std::uint64_t(m);
    r.u = int(std::min<std::int64_t>(exponent, kMaxU + 1));
    r.tooLarge = r.m != 0 && exponent > kMaxU;
    return r;
}

Extended RoundDecimal(std::string_view decimalDigits, std::int64_t scale)
{
    Natural digits = Natural::FromDecimal(decimalDigits);

    u128 q;
    std::int64_t e;
    bool sticky;
    if (scale >= 0) {
        digits.MulPowerOfTen(scale);
        const std::size_t length = digits.BitLength();
        const std::size_t low = length > 68 ? length - 68 : 0;
        q = digits.Bits(low, int(length - low));
        e = std::int64_t(low);
        sticky = digits.AnyBitBelow(low);
    } else {
        // digits / 10^j = digits / 5^j * 2^-j: take the quotient to 66 or more bits, bit by bit.
        const std::int64_t j = -scale;
        Natural divisor = CachedPowerOfFive(j);
        const std::int64_t s = 66 - std::int64_t(digits.BitLength()) + std::int64_t(divisor.BitLength());
        if (s >= 0)
            digits.ShiftLeft(std::size_t(s));
        else
            divisor.ShiftLeft(std::size_t(-s));
        // Now 2^65 < digits / divisor < 2^67.
        divisor.ShiftLeft(68);
        q = 0;
        for (int bit = 68; bit >= 0; --bit) {
            if (Compare(digits, divisor) >= 0) {
                digits.Subtract(divisor);
                q |= u128(1) << bit;
            }
            divisor.ShiftRightOne();
        }
        e = -s - j;
        sticky = !digits.IsZero();
    }
    return RoundToExtended(q, e, sticky);
}

std::string ExactDigits(u128 m, std::int64_t power)
{
    std::vector<std::uint32_t> factor; // m in base 10^9
    for (; m != 0; m /= 1000000000u)
        factor.push_back(std::uint32_t(m % 1000000000u));
    const std::vector<std::uint32_t>& scale = CachedDecimalPower(power);
    std::vector<std::uint32_t> limbs(scale.size() + factor.size() + 1, 0);
    for (std::size_t i = 0; i < factor.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t k = 0; k < scale.size() || carry != 0; ++k) {
            const std::uint64_t t
                = limbs[i + k] + carry + (k < scale.size() ? std::uint64_t(factor[i]) * scale[k] : 0);
            limbs[i + k] = std::uint32_t(t % 1000000000u);
            carry = t / 1000000000u;
        }
    }
    while (!limbs.empty() && limbs.back() == 0)
        limbs.pop_back();
    if (limbs.empty())
        return "0";
    std::string text = std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        const std::string block = std::to_string(limbs[i]);
        text += std::string(9 - block.size(), '0') + block;
    }
    return text;
}

} // namespace Exact
