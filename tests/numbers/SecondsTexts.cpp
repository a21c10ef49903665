#include "SecondsTexts.h"

#include <algorithm>
#include <vector>

namespace SecondsTexts {
namespace {

constexpr std::uint32_t kLimbBase = 1'000'000'000;

// A natural number in base 10^9, least significant limb first.
class Decimal {
public:
    explicit Decimal(std::uint64_t value)
    {
        do {
            limbs_.push_back(static_cast<std::uint32_t>(value % kLimbBase));
            value /= kLimbBase;
        } while (value != 0);
    }

    void MulAdd(std::uint64_t factor, std::uint64_t addend) // factor below 2^30
    {
        std::uint64_t carry = addend;
        for (std::uint32_t& limb : limbs_) {
            const std::uint64_t t = limb * factor + carry;
            limb = static_cast<std::uint32_t>(t % kLimbBase);
            carry = t / kLimbBase;
        }
        for (; carry != 0; carry /= kLimbBase)
            limbs_.push_back(static_cast<std::uint32_t>(carry % kLimbBase));
    }

    void MulPowerOfTwo(int exponent)
    {
        for (; exponent > 0; exponent -= 29)
            MulAdd(std::uint64_t { 1 } << std::min(exponent, 29), 0);
    }

    void MulPowerOfFive(int exponent)
    {
        for (; exponent > 0; exponent -= 12) {
            std::uint64_t factor = 1;
            for (int k = 0; k < std::min(exponent, 12); ++k)
                factor *= 5;
            MulAdd(factor, 0);
        }
    }

    // *this -= other; other must not be larger.
    void Subtract(const Decimal& other)
    {
        std::int64_t borrow = 0;
        for (std::size_t i = 0; i < limbs_.size(); ++i) {
            std::int64_t t
                = std::int64_t { limbs_[i] } - borrow - (i < other.limbs_.size() ? other.limbs_[i] : 0);
            borrow = t < 0 ? 1 : 0;
            limbs_[i] = static_cast<std::uint32_t>(t + borrow * kLimbBase);
        }
    }

    std::string Text() const
    {
        std::size_t top = limbs_.size() - 1;
        while (top > 0 && limbs_[top] == 0)
            --top;
        std::string text = std::to_string(limbs_[top]);
        for (std::size_t i = top; i-- > 0;) {
            const std::string block = std::to_string(limbs_[i]);
            text.append(9 - block.size(), '0');
            text += block;
        }
        return text;
    }

private:
    std::vector<std::uint32_t> limbs_;
};

// Digits with a comma placed `places` digits from the right (zeros added in front as needed).
std::string WithPoint(std::string digits, std::int64_t places)
{
    if (places <= 0)
        return digits + std::string(static_cast<std::size_t>(-places), '0');
    if (static_cast<std::int64_t>(digits.size()) <= places)
        digits.insert(0, static_cast<std::size_t>(places) - digits.size() + 1, '0');
    digits.insert(digits.size() - static_cast<std::size_t>(places), 1, ',');
    return digits;
}

// n / 1000 with three decimals.
std::string Thousandths(std::uint64_t n)
{
    return WithPoint(std::to_string(n), 3);
}

// The digits one lower (the text must not be all zeros; a comma stays where it is).
std::string OneLower(std::string digits)
{
    for (std::size_t k = digits.size(); k-- > 0;) {
        if (digits[k] == ',')
            continue;
        if (digits[k] != '0') {
            --digits[k];
            return digits;
        }
        digits[k] = '9';
    }
    return digits;
}

// How many low bits of m * 1000 a 64-bit significand leaves out: 9 or 10 for m of 64 bits.
int ProductBitsCut(std::uint64_t m)
{
    const std::uint64_t low = (m & 0xFFFF'FFFF) * 1000;
    std::uint64_t upper = ((m >> 32) * 1000 + (low >> 32)) >> 32;
    int bits = 0;
    for (; upper != 0; upper >>= 1)
        ++bits;
    return bits;
}

} // namespace

std::string PowerOfTwoDigits(int exponent)
{
    Decimal power(1);
    power.MulPowerOfTwo(exponent);
    return power.Text();
}

std::string ReadableLimitDigits()
{
    Decimal limit(1);
    limit.MulPowerOfTwo(16384);
    Decimal halfStep(1);
    halfStep.MulPowerOfTwo(16319);
    limit.Subtract(halfStep);
    return limit.Text();
}

std::string ExactDecimal(std::uint64_t high, std::uint64_t low, int fractionBits)
{
    // numerator * 5^fractionBits / 10^fractionBits
    Decimal numerator(high);
    numerator.MulAdd(std::uint64_t { 1 } << 32, low >> 32);
    numerator.MulAdd(std::uint64_t { 1 } << 32, low & 0xFFFF'FFFF);
    numerator.MulPowerOfFive(fractionBits);
    return WithPoint(numerator.Text(), fractionBits);
}

Generator::Generator(std::uint64_t seed)
    : state_(seed)
{
}

// splitmix64: small, fast, and the same everywhere.
std::uint64_t Generator::Random()
{
    std::uint64_t z = (state_ += 0x9E37'79B9'7F4A'7C15);
    z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9;
    z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EB;
    return z ^ (z >> 31);
}

std::uint64_t Generator::Below(std::uint64_t bound)
{
    return Random() % bound;
}

const std::string& Generator::Limit()
{
    static const std::string limit = ReadableLimitDigits();
    return limit;
}

std::string Generator::Digits(std::uint64_t count)
{
    std::string digits;
    digits.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k)
        digits.push_back(static_cast<char>('0' + Below(10)));
    return digits;
}

// The number digits * 10^-places written in one of the forms the grammar allows, all worth the
// same: leading and trailing spaces, a plus sign, extra zeros, a bare comma, an exponent.
std::string Generator::LayOut(const std::string& digits, std::int64_t places, bool negative)
{
    const std::uint64_t style = Random();
    std::int64_t shift = 0;
    if ((style & 7) == 0)
        shift = static_cast<std::int64_t>(Below(41)) - 20;
    else if ((style & 63) == 1)
        shift = static_cast<std::int64_t>(Below(999)) - 499;
    std::string body = WithPoint(digits, places + shift);
    if ((style >> 3 & 3) == 0)
        body.insert(0, "00");
    if ((style >> 5 & 3) == 0 && body.find(',') == std::string::npos)
        body += ',';
    if ((style >> 7 & 7) == 0 && body.find(',') != std::string::npos)
        body += "000";
    if ((style >> 10 & 7) == 0 && body.size() > 1 && body[0] == '0' && body[1] == ',')
        body.erase(0, 1);
    std::string text((style >> 13 & 15) == 0 ? static_cast<std::size_t>(Below(3) + 1) : 0, ' ');
    text += negative ? "-" : (style >> 17 & 7) == 0 ? "+" : "";
    text += body;
    if (shift != 0 || (style >> 20 & 15) == 0) {
        text += (style >> 24 & 1) != 0 ? 'E' : 'e';
        text += shift < 0 ? "-" : (style >> 25 & 3) == 0 ? "+" : "";
        if ((style >> 27 & 3) == 0)
            text += "0";
        text += std::to_string(shift < 0 ? -shift : shift);
    }
    if ((style >> 29 & 15) == 0)
        text.append(static_cast<std::size_t>(Below(3) + 1), ' ');
    return text;
}

// What an archer types: a few digits, perhaps a fraction or an exponent.
std::string Generator::Typical()
{
    const std::uint64_t wholeDigits = Below(4);
    const std::uint64_t fractionDigits = Below(5);
    std::string digits = Digits(wholeDigits + fractionDigits);
    if (digits.empty())
        digits = "0";
    return LayOut(digits, static_cast<std::int64_t>(fractionDigits), Below(8) == 0);
}

// A millisecond count anywhere in 64 bits as seconds with three decimals, or a hair above or
// below it: the products next to whole numbers, where the last bit of a rounding shows.
std::string Generator::MillisecondCount()
{
    const int bits = 1 + static_cast<int>(Below(64));
    const std::uint64_t n = Random() >> (64 - bits);
    std::string text = Thousandths(n);
    switch (Below(4)) {
    case 0:
        break;
    case 1:
        text += std::string(Below(25), '0') + "1";
        break;
    case 2:
        if (n != 0)
            text = OneLower(text) + std::string(Below(25) + 1, '9');
        break;
    default:
        text += Digits(Below(20) + 1);
        break;
    }
    const bool negative = Below(4) == 0;
    return (negative ? "-" : "") + text;
}

// Numbers m * 2^-k that x87 extended precision holds exactly (m of 64 bits, 10^-4 to 10^17),
// the halfway points between two of them, texts a hair off a halfway point, and numbers whose
// product with 1000 falls exactly halfway between two 64-bit significands.
std::string Generator::NearBinaryPoint()
{
    constexpr std::uint64_t kTopBit = std::uint64_t { 1 } << 63;
    std::uint64_t m = Random() | kTopBit;
    int fractionBits = 7 + static_cast<int>(Below(71)); // 2^56 .. 2^-14, in 64 bits
    const int kind = static_cast<int>(Below(6));
    if (kind != 5 && Below(2) == 0) {
        // The long double just below a whole number of milliseconds n / 1000 (or the one above
        // it): their halfway point decides between n - 1 and n, as for 0,002.
        // m = n * 2^k / 1000 rounded down, with m of 64 bits: long division, a bit at a time.
        const int bits = 1 + static_cast<int>(Below(63));
        const std::uint64_t n = std::max<std::uint64_t>(1, Random() >> (64 - bits));
        m = n / 1000;
        std::uint64_t remainder = n % 1000;
        for (fractionBits = 0; m < kTopBit; ++fractionBits) {
            m = m << 1 | (remainder >= 500 ? 1 : 0);
            remainder = remainder * 2 % 1000;
        }
        if (Below(4) == 0 && m != ~std::uint64_t { 0 })
            ++m;
    }
    if (kind == 5) {
        // m * 1000 = m * 125 * 8 has 73 or 74 bits, of which the top 64 stay: make the first
        // bit cut off a 1 and the ones below it zeros, m * 125 = 2^(cut - 4) modulo 2^(cut - 3).
        constexpr std::uint64_t kInverseOf125 = 0x1CAC'0831'26E9'78D5; // modulo 2^64
        int cut = 0;
        do {
            m = Random() | kTopBit;
            cut = ProductBitsCut(m);
            const std::uint64_t mask = (std::uint64_t { 1 } << (cut - 3)) - 1;
            m = (m & ~mask) | ((std::uint64_t { 1 } << (cut - 4)) * kInverseOf125 & mask);
        } while (ProductBitsCut(m) != cut);
        if (Below(3) == 0)
            m += Below(2) == 0 ? 1 : ~std::uint64_t { 0 }; // a neighbour of a tie
    }
    const bool negative = Below(4) == 0;
    if (kind == 0 || kind == 5)
        return LayOut(ExactDecimal(0, m, fractionBits), 0, negative);
    // The halfway point (2m + 1) * 2^-(k + 1).
    const std::uint64_t high = m >> 63;
    const std::uint64_t low = m << 1 | 1;
    std::string text = ExactDecimal(high, low, fractionBits + 1);
    if (kind == 2)
        text += std::string(Below(30), '0') + "1";
    else if (kind == 3)
        text = OneLower(text) + std::string(Below(30) + 1, '9');
    else if (kind == 4)
        text.erase(text.size() - Below(std::min<std::size_t>(text.size() - text.find(',') - 1, 12)));
    return (negative ? "-" : "") + text;
}

// Long runs of digits: far more than any rounding needs, with the deciding digit far down.
std::string Generator::LongDigits()
{
    const std::uint64_t length = 20 + (Below(16) == 0 ? Below(5000) : Below(300));
    std::string digits;
    switch (Below(4)) {
    case 0:
        digits = Digits(length);
        break;
    case 1:
        digits = Digits(Below(20) + 1) + std::string(length, '9');
        break;
    case 2:
        digits = Digits(Below(20) + 1) + std::string(length, '0') + Digits(1);
        break;
    default:
        digits = Digits(Below(20) + 1) + "5" + std::string(length, '0') + (Below(2) == 0 ? "" : "1");
        break;
    }
    // Whole digits from none to 18 (the range where rounding matters), or anywhere.
    std::int64_t whole = static_cast<std::int64_t>(Below(19));
    if (Below(8) == 0)
        whole = static_cast<std::int64_t>(Below(length + 40)) - 20;
    const std::int64_t places = static_cast<std::int64_t>(digits.size()) - whole;
    if (Below(4) == 0)
        digits.insert(0, std::string(Below(500), '0'));
    return LayOut(digits, places, Below(4) == 0);
}

// Seconds whose milliseconds lie next to 2^31, 2^32, a multiple of 2^32, 2^63 or 2^64, where
// the low 32 bits and the 64-bit range take over.
std::string Generator::IntegerEdge()
{
    std::uint64_t edge = 0;
    switch (Below(5)) {
    case 0:
        edge = std::uint64_t { 1 } << 31;
        break;
    case 1:
        edge = std::uint64_t { 1 } << 32;
        break;
    case 2:
        edge = (1 + Below((std::uint64_t { 1 } << 31) - 1)) << 32;
        break;
    default:
        edge = std::uint64_t { 1 } << 63;
        break;
    }
    const std::uint64_t n = edge + Below(2049) - 1024;
    std::string text = Thousandths(n);
    if (Below(8) == 0) {
        // Past 2^64 milliseconds: the count's digits and one more.
        text = Thousandths(n) + std::to_string(Below(10));
        text.erase(text.find(','), 1);
        text.insert(text.size() - 3, 1, ',');
    }
    switch (Below(4)) {
    case 0:
        text += std::string(Below(25), '0') + "1";
        break;
    case 1:
        if (n != 0)
            text = OneLower(text) + std::string(Below(25) + 1, '9');
        break;
    case 2:
        text += Digits(Below(6) + 1);
        break;
    default:
        break;
    }
    return (Below(2) == 0 ? "-" : "") + text;
}

// The ends: tiny numbers down past the subnormals, huge ones up to and past the largest long
// double (the limit itself and its neighbours among them), and exponents where their digits
// stop being taken.
std::string Generator::Extremes()
{
    const bool negative = Below(4) == 0;
    const std::string sign = negative ? "-" : "";
    switch (Below(8)) {
    case 0: // around 10^-4, below which every number gives 0
        return sign + "0," + std::string(2 + Below(3), '0') + Digits(1 + Below(25));
    case 1: // far down; now and then among the subnormals (the x87 reader takes long for those)
        return sign + Digits(1 + Below(20)) + "e-"
            + std::to_string(Below(64) == 0 ? 4931 + Below(30) : 4880 + Below(50));
    case 2: // from 10^14 to 10^21: the top of the range where the product fits 64 bits
        return sign + "1" + Digits(14 + Below(7)) + (Below(2) == 0 ? "," + Digits(Below(6)) : "");
    case 3: // around 10^4932
        return sign + "1" + Digits(Below(25)) + "e" + std::to_string(4928 + Below(8));
    case 4: { // the first digits of the limit, then anything
        const std::string limit = Limit().substr(0, 1 + Below(40));
        return sign + limit + Digits(Below(3)) + "e" + std::to_string(4933 - static_cast<int>(limit.size()));
    }
    case 5: { // exponents around 499, 500, 4999 and 5000
        static const int kEdges[] = { 499, 500, 4999, 5000, 4932, 4933 };
        const int exponent = kEdges[Below(6)] + static_cast<int>(Below(5)) - 2;
        const std::string expSign = Below(2) == 0 ? "-" : Below(2) == 0 ? "+" : "";
        return sign + Digits(1 + Below(3)) + (Below(2) == 0 ? "," + Digits(Below(4)) : "") + "e" + expSign
            + std::string(Below(3), '0') + std::to_string(exponent);
    }
    default:
        if (Below(32) != 0)
            return sign + Digits(1 + Below(30)) + "e" + std::to_string(Below(40));
        // The limit's own 4933 digits, changed in one place or written on.
        std::string limit = Limit();
        switch (Below(5)) {
        case 0:
            break;
        case 1:
            limit = OneLower(limit);
            break;
        case 2:
            limit += "," + std::string(Below(50), '0') + "1";
            break;
        case 3:
            limit = OneLower(limit) + "," + std::string(1 + Below(50), '9');
            break;
        default: {
            const std::size_t at = Below(limit.size());
            limit[at] = static_cast<char>('0' + Below(10));
            break;
        }
        }
        return sign + limit;
    }
}

// Anything made of the grammar's characters and some that only look like them.
std::string Generator::Junk()
{
    static const char* const kPieces[] = { " ", "+", "-", "0", "1", "5", "9", ",", ".", "e", "E", "\u00A0",
        "\u2212", "\uFF10", "\u0660", "\u066B", "\u00B7", "\u0130", "x", "$", "ee", ",,", "1e" };
    std::string text;
    for (std::uint64_t n = Below(16); n > 0; --n)
        text += kPieces[Below(std::size(kPieces))];
    return text;
}

std::string Generator::Next()
{
    const std::uint64_t pick = Below(100);
    if (pick < 20)
        return Typical();
    if (pick < 40)
        return MillisecondCount();
    if (pick < 65)
        return NearBinaryPoint();
    if (pick < 68)
        return LongDigits();
    if (pick < 78)
        return IntegerEdge();
    if (pick < 90)
        return Extremes();
    return Junk();
}

} // namespace SecondsTexts
