// Reading checks the text against our own grammar, then works out the milliseconds in exact
// integer arithmetic: the number rounded to a 64-bit binary significand (to nearest, ties to
// even), its product with 1000 rounded the same way, then truncated. That is the x87 80-bit long
// double's arithmetic, in which typed times have always been read; done in integers it gives
// the same milliseconds on every CPU and with every compiler, whatever their long double.
// Writing goes through std::to_chars, which never looks at the C locale.
#include "core/NumberText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace NumberText {
namespace {

// Exponents of the letter E stop growing once they reach this.
constexpr int kExponentCap = 500;

bool IsDigit(QChar c) noexcept
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

int DigitValue(QChar c) noexcept
{
    return c.unicode() - u'0';
}

int HexDigitValue(QChar c) noexcept
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

qsizetype SkipSpaces(QStringView text, qsizetype i) noexcept
{
    while (i < text.size() && text[i] == u' ')
        ++i;
    return i;
}

// The parts of a number that passed the grammar: value = digits * 10^exponent, the digits
// being the whole digits followed by the fraction digits.
struct DecimalParts {
    bool negative = false;
    QStringView whole;
    QStringView fraction;
    int exponent = 0;
};

std::optional<DecimalParts> SplitDecimal(QStringView text, QChar decimalSeparator)
{
    DecimalParts parts;
    qsizetype i = SkipSpaces(text, 0);
    const qsizetype n = text.size();
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        parts.negative = text[i] == u'-';
        ++i;
    }
    const qsizetype wholeStart = i;
    while (i < n && IsDigit(text[i]))
        ++i;
    parts.whole = text.sliced(wholeStart, i - wholeStart);
    bool hasSeparator = false;
    if (i < n && text[i] == decimalSeparator) {
        hasSeparator = true;
        const qsizetype fractionStart = ++i;
        while (i < n && IsDigit(text[i]))
            ++i;
        parts.fraction = text.sliced(fractionStart, i - fractionStart);
    }
    if (parts.whole.isEmpty() && !hasSeparator)
        return std::nullopt;
    if (i < n && (text[i] == u'E' || text[i] == u'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == u'+' || text[i] == u'-')) {
            negativeExponent = text[i] == u'-';
            ++i;
        }
        // The digit that lifts the exponent to the cap or past it is the last one taken; any
        // digit after it is left over and spoils the text.
        while (i < n && IsDigit(text[i]) && parts.exponent < kExponentCap) {
            parts.exponent = parts.exponent * 10 + DigitValue(text[i]);
            ++i;
        }
        if (negativeExponent)
            parts.exponent = -parts.exponent;
    }
    if (SkipSpaces(text, i) != n)
        return std::nullopt;
    return parts;
}

// ----- Seconds to milliseconds in exact arithmetic -----

// The binary format of the arithmetic: a 64-bit significand, and numbers up to below 2^16384.
constexpr int kSignificandBits = 64;
constexpr std::int64_t kOverflowExponent = 16384;
constexpr std::uint64_t kTopBit = std::uint64_t { 1 } << 63;

// A number is 0.<significant digits> * 10^magnitude; the magnitude decides how much work it
// needs. Below 10^-4 (magnitude -4 or less) the product with 1000 stays under 0.1 after both
// roundings and truncates to 0.
constexpr std::int64_t kSmallestExactMagnitude = -3;
// From 10^16 up the product is 10^19 or more, beyond 2^63, where truncation gives -2^63, whose
// low 32 bits are 0: the number needs only to be readable.
constexpr std::int64_t kLargestExactMagnitude = 16;
// From 10^-4 up (above 2^-14) every halfway point between two neighbouring significands is a
// multiple of 2^-(14 + kSignificandBits) = 2^-78 and so has at most 78 decimal places. Digits
// further down can only tell whether the number lies above such a point; a flag keeps that.
constexpr std::int64_t kKeptFractionDigits = 78;
// The quotient is taken to at least this many bits: the significand, the bit that decides the
// rounding, and one more; what lies below goes into the flag.
constexpr std::int64_t kQuotientBits = kSignificandBits + 2;

// Bits enough for any number below 10^digits: 3.322 is a hair above log2(10).
constexpr std::int64_t BitsForDigits(std::int64_t digits)
{
    return (digits * 3322 + 999) / 1000;
}

// The kept digits make a number below 10^(kLargestExactMagnitude + kKeptFractionDigits);
// shifted for the division it stays below 2^(kQuotientBits + BitsForDigits(kKeptFractionDigits)).
constexpr std::int64_t kNaturalBits = std::max(BitsForDigits(kLargestExactMagnitude + kKeptFractionDigits),
    kQuotientBits + BitsForDigits(kKeptFractionDigits));
constexpr int kLimbs = static_cast<int>((kNaturalBits + 31) / 32);

constexpr std::uint32_t kPowersOfTen[10]
    = { 1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000, 1'000'000'000 };

int BitLengthOf(std::uint64_t v) noexcept
{
    int n = 0;
    for (; v != 0; v >>= 1)
        ++n;
    return n;
}

// A natural number of at most kLimbs 32-bit limbs, least significant first; no operation here
// takes it past that.
class Natural {
public:
    // *this = *this * factor + addend
    void MulAdd(std::uint32_t factor, std::uint32_t addend) noexcept
    {
        std::uint64_t carry = addend;
        for (int i = 0; i < size_; ++i) {
            const std::uint64_t t = std::uint64_t { limbs_[i] } * factor + carry;
            limbs_[i] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        if (carry != 0)
            limbs_[size_++] = static_cast<std::uint32_t>(carry);
    }

    void ShiftLeft(int bits) noexcept
    {
        if (size_ == 0 || bits == 0)
            return;
        const int words = bits / 32;
        const int rest = bits % 32;
        // One limb more than the result may need; it ends up 0 when the result fits kLimbs.
        int size = size_ + words + 1;
        for (int i = size - 1; i >= words; --i) {
            const std::uint64_t pair = std::uint64_t { Limb(i - words) } << 32 | Limb(i - words - 1);
            limbs_[i] = static_cast<std::uint32_t>(pair >> (32 - rest));
        }
        std::fill(limbs_.begin(), limbs_.begin() + words, 0u);
        while (size > 0 && limbs_[size - 1] == 0)
            --size;
        size_ = size;
    }

    // *this /= divisor; returns the remainder.
    std::uint32_t Divide(std::uint32_t divisor) noexcept
    {
        std::uint64_t remainder = 0;
        for (int i = size_ - 1; i >= 0; --i) {
            const std::uint64_t t = remainder << 32 | limbs_[i];
            limbs_[i] = static_cast<std::uint32_t>(t / divisor);
            remainder = t % divisor;
        }
        while (size_ > 0 && limbs_[size_ - 1] == 0)
            --size_;
        return static_cast<std::uint32_t>(remainder);
    }

    int BitLength() const noexcept
    {
        return size_ == 0 ? 0 : 32 * (size_ - 1) + BitLengthOf(limbs_[size_ - 1]);
    }

    // The 64 bits from bit `low` up.
    std::uint64_t BitsFrom(int low) const noexcept
    {
        const int word = low / 32;
        const int offset = low % 32;
        std::uint64_t bits = (std::uint64_t { Limb(word + 1) } << 32 | Limb(word)) >> offset;
        if (offset != 0)
            bits |= std::uint64_t { Limb(word + 2) } << (64 - offset);
        return bits;
    }

    bool AnyBitBelow(int count) const noexcept
    {
        for (int i = 0; i < count / 32; ++i) {
            if (Limb(i) != 0)
                return true;
        }
        const int rest = count % 32;
        return rest != 0 && (Limb(count / 32) & ((std::uint32_t { 1 } << rest) - 1)) != 0;
    }

private:
    std::uint32_t Limb(int i) const noexcept { return i >= 0 && i < size_ ? limbs_[i] : 0; }

    std::array<std::uint32_t, kLimbs + 1> limbs_ {};
    int size_ = 0;
};

// significand * 2^exponent, the significand from 2^63 up to below 2^64.
struct Binary {
    std::uint64_t significand;
    std::int64_t exponent;
};

// Rounds v, cut off from a longer number, to nearest with ties to even: `half` is the first bit
// cut off, `below` whether anything further down was nonzero.
void RoundSignificand(Binary& v, bool half, bool below) noexcept
{
    if (half && (below || (v.significand & 1) != 0)) {
        if (++v.significand == 0) {
            v.significand = kTopBit;
            ++v.exponent;
        }
    }
}

// q * 2^exponent, plus something above 0 and below 2^exponent when inexact, rounded to a 64-bit
// significand. q is not 0, and has more than 64 bits when inexact.
Binary RoundToSignificand(const Natural& q, std::int64_t exponent, bool inexact) noexcept
{
    const int length = q.BitLength();
    if (length <= kSignificandBits)
        return { q.BitsFrom(0) << (kSignificandBits - length), exponent - (kSignificandBits - length) };
    const int low = length - kSignificandBits;
    Binary v { q.BitsFrom(low), exponent + low };
    RoundSignificand(v, (q.BitsFrom(low - 1) & 1) != 0, inexact || q.AnyBitBelow(low - 1));
    return v;
}

// The product with 1000, exact in two 64-bit words, rounded to a 64-bit significand again.
Binary TimesThousand(Binary v) noexcept
{
    const std::uint64_t high = (v.significand >> 32) * 1000; // below 2^42
    const std::uint64_t low = (v.significand & 0xFFFF'FFFF) * 1000;
    const std::uint64_t lower = low + (high << 32);
    const std::uint64_t upper = (high >> 32) + (lower < low ? 1 : 0);
    // A significand of 64 bits times 1000 (10 bits) has 73 or 74 bits: `upper` holds 9 or 10.
    const int extra = BitLengthOf(upper);
    Binary product { upper << (64 - extra) | lower >> extra, v.exponent + extra };
    RoundSignificand(product, ((lower >> (extra - 1)) & 1) != 0,
        (lower & ((std::uint64_t { 1 } << (extra - 1)) - 1)) != 0);
    return product;
}

// Truncated toward zero to 64 bits, where a product of 2^63 or more in size gives -2^63 (the
// x87's "integer indefinite" for one out of range, and -2^63 itself for one just in range), and
// the low 32 bits of that.
std::int32_t LowBitsOfTruncated(Binary product, bool negative) noexcept
{
    std::uint64_t whole = kTopBit;
    if (product.exponent < 0)
        whole = product.exponent <= -64 ? 0 : product.significand >> -product.exponent;
    if (negative)
        whole = 0 - whole;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(whole));
}

// The decimal digits of the smallest number too large to read: halfway from the largest
// significand at the top, (2^64 - 1) * 2^16320, to 2^16384, from where numbers round past the
// top. That is 2^16384 - 2^16319, 4933 digits; computed once, in base 10^9.
const std::string& ReadableLimitDigits()
{
    static const std::string digits = [] {
        constexpr std::uint32_t kLimbBase = 1'000'000'000;
        const auto multiplyByPowerOfTwo = [](std::vector<std::uint32_t>& limbs, std::int64_t exponent) {
            for (; exponent > 0; exponent -= 29) { // 2^29 times a limb fits 64 bits
                const std::uint64_t factor = std::uint64_t { 1 } << std::min<std::int64_t>(exponent, 29);
                std::uint64_t carry = 0;
                for (std::uint32_t& limb : limbs) {
                    const std::uint64_t product = limb * factor + carry;
                    limb = static_cast<std::uint32_t>(product % kLimbBase);
                    carry = product / kLimbBase;
                }
                for (; carry != 0; carry /= kLimbBase)
                    limbs.push_back(static_cast<std::uint32_t>(carry % kLimbBase));
            }
        };
        const std::int64_t halfStep = kOverflowExponent - kSignificandBits - 1;
        std::vector<std::uint32_t> lower { 1 }; // least significant first
        multiplyByPowerOfTwo(lower, halfStep);
        std::vector<std::uint32_t> limit = lower;
        multiplyByPowerOfTwo(limit, kOverflowExponent - halfStep);
        std::int64_t borrow = 0;
        for (std::size_t i = 0; i < limit.size(); ++i) {
            std::int64_t t = std::int64_t { limit[i] } - (i < lower.size() ? lower[i] : 0) - borrow;
            borrow = t < 0 ? 1 : 0;
            limit[i] = static_cast<std::uint32_t>(t + borrow * kLimbBase);
        }
        while (limit.back() == 0)
            limit.pop_back();
        std::string text = std::to_string(limit.back());
        for (std::size_t i = limit.size() - 1; i-- > 0;) {
            const std::string block = std::to_string(limit[i]);
            text.append(9 - block.size(), '0');
            text += block;
        }
        return text;
    }();
    return digits;
}

// All digits of a number, whole and fraction, as one run.
class DigitRun {
public:
    explicit DigitRun(const DecimalParts& parts)
        : whole_(parts.whole)
        , fraction_(parts.fraction)
    {
    }
    std::int64_t size() const noexcept { return whole_.size() + fraction_.size(); }
    char16_t operator[](std::int64_t k) const noexcept
    {
        return (k < whole_.size() ? whole_[k] : fraction_[k - whole_.size()]).unicode();
    }
    // Where the first digit other than 0 from `from` on stands, or size() when there is none.
    // Pasted texts can be long: each part is scanned on its own, in one tight loop.
    std::int64_t FirstNonZero(std::int64_t from) const noexcept
    {
        const auto scan = [](QStringView part, qsizetype start) {
            return std::find_if(part.begin() + start, part.end(), [](QChar c) { return c != u'0'; })
                - part.begin();
        };
        if (from < whole_.size()) {
            const qsizetype k = scan(whole_, from);
            if (k < whole_.size())
                return k;
            from = whole_.size();
        }
        return whole_.size() + scan(fraction_, from - whole_.size());
    }

private:
    QStringView whole_;
    QStringView fraction_;
};

// Whether 0.<digits from first on> * 10^magnitude (from 10^16 up) lies below the limit.
bool Readable(const DigitRun& digits, std::int64_t first, std::int64_t magnitude)
{
    const std::string& limit = ReadableLimitDigits();
    const auto limitMagnitude = static_cast<std::int64_t>(limit.size());
    if (magnitude != limitMagnitude)
        return magnitude < limitMagnitude;
    for (std::int64_t k = 0; k < limitMagnitude; ++k) {
        const char16_t digit = first + k < digits.size() ? digits[first + k] : u'0';
        const auto limitDigit = static_cast<char16_t>(limit[static_cast<std::size_t>(k)]);
        if (digit != limitDigit)
            return digit < limitDigit;
    }
    return false; // the limit itself, or above it
}

} // namespace

std::int32_t SecondsToMilliseconds(QStringView text, QChar decimalSeparator)
{
    constexpr std::int32_t kUnreadable = -1000;
    const std::optional<DecimalParts> parts = SplitDecimal(text, decimalSeparator);
    if (!parts)
        return kUnreadable;

    const DigitRun digits(*parts);
    const std::int64_t first = digits.FirstNonZero(0);
    if (first == digits.size())
        return 0;
    const std::int64_t magnitude = parts->exponent - parts->fraction.size() + (digits.size() - first);
    if (magnitude < kSmallestExactMagnitude)
        return 0;
    if (magnitude > kLargestExactMagnitude)
        return Readable(digits, first, magnitude) ? 0 : kUnreadable;

    // The significant digits down to 10^-kKeptFractionDigits as a whole number D: the number is
    // D * 10^-places, or a little more when a digit further down is nonzero.
    const std::int64_t kept = std::min(digits.size() - first, magnitude + kKeptFractionDigits);
    Natural value;
    std::int64_t k = first;
    while (k < first + kept) {
        const std::int64_t chunk = std::min<std::int64_t>(9, first + kept - k);
        std::uint32_t chunkValue = 0;
        for (std::int64_t end = k + chunk; k < end; ++k)
            chunkValue = chunkValue * 10 + static_cast<std::uint32_t>(digits[k] - u'0');
        value.MulAdd(kPowersOfTen[chunk], chunkValue);
    }
    bool inexact = digits.FirstNonZero(k) != digits.size();
    const std::int64_t places = kept - magnitude;

    Binary seconds {};
    if (places <= 0) {
        // A whole number below 10^16, all its digits kept: exact in 64 bits.
        for (std::int64_t left = -places; left > 0; left -= 9)
            value.MulAdd(kPowersOfTen[std::min<std::int64_t>(left, 9)], 0);
        seconds = RoundToSignificand(value, 0, false);
    } else {
        // D * 2^shift / 10^places to kQuotientBits bits or more, 10^9 at a time; a remainder
        // makes it inexact.
        const std::int64_t shift
            = std::max<std::int64_t>(0, kQuotientBits + BitsForDigits(places) - value.BitLength());
        value.ShiftLeft(static_cast<int>(shift));
        for (std::int64_t left = places; left > 0; left -= 9)
            inexact = value.Divide(kPowersOfTen[std::min<std::int64_t>(left, 9)]) != 0 || inexact;
        seconds = RoundToSignificand(value, -shift, inexact);
    }
    return LowBitsOfTruncated(TimesThousand(seconds), parts->negative);
}

QString FormatDecimal(double value, QChar decimalSeparator)
{
    if (value == 0)
        return QStringLiteral("0");
    if (!std::isfinite(value))
        return std::isnan(value) ? QStringLiteral("NAN")
            : value > 0          ? QStringLiteral("INF")
                                 : QStringLiteral("-INF");

    // Fifteen significant digits, correctly rounded: "[-]d.ddddddddddddddde[+-]x".
    char buffer[32];
    const auto [end, error]
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    if (error != std::errc())
        return QString();
    const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    const bool negative = scientific.front() == '-';
    const std::size_t first = negative ? 1 : 0;
    std::string digits;
    digits.push_back(scientific[first]);
    const std::size_t exponentMark = scientific.find('e');
    digits.append(scientific.substr(first + 2, exponentMark - first - 2));
    digits.erase(digits.find_last_not_of('0') + 1);

    const std::string_view exponentText = scientific.substr(exponentMark + 1);
    int exponent = 0;
    std::from_chars(exponentText.data() + 1, exponentText.data() + exponentText.size(), exponent);
    if (exponentText.front() == '-')
        exponent = -exponent;

    // The first digit stands at 10^exponent.
    QString result;
    if (negative)
        result += u'-';
    const auto count = static_cast<int>(digits.size());
    if (exponent < 0) {
        result += u'0';
        result += decimalSeparator;
        result += QString(-exponent - 1, u'0');
        result += QLatin1String(digits.data(), count);
    } else if (exponent + 1 >= count) {
        result += QLatin1String(digits.data(), count);
        result += QString(exponent + 1 - count, u'0');
    } else {
        result += QLatin1String(digits.data(), exponent + 1);
        result += decimalSeparator;
        result += QLatin1String(digits.data() + exponent + 1, count - exponent - 1);
    }
    return result;
}

namespace {

std::optional<std::int32_t> ReadHexadecimal(QStringView digits, bool negative)
{
    if (digits.isEmpty())
        return std::nullopt;
    std::uint32_t bits = 0;
    int significant = 0;
    for (const QChar c : digits) {
        const int value = HexDigitValue(c);
        if (value < 0)
            return std::nullopt;
        if (significant == 0 && value == 0)
            continue;
        if (++significant > 8)
            return std::nullopt;
        bits = (bits << 4) | static_cast<std::uint32_t>(value);
    }
    // Negating as unsigned wraps, so "-$80000000" stays -2^31 without overflow.
    return static_cast<std::int32_t>(negative ? 0u - bits : bits);
}

std::optional<std::int32_t> ReadWholeDecimal(QStringView digits, bool negative)
{
    if (digits.isEmpty())
        return std::nullopt;
    const std::int64_t limit = negative ? std::int64_t { 1 } << 31 : (std::int64_t { 1 } << 31) - 1;
    std::int64_t magnitude = 0;
    for (const QChar c : digits) {
        if (!IsDigit(c))
            return std::nullopt;
        magnitude = magnitude * 10 + DigitValue(c);
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

} // namespace

std::optional<std::int32_t> ReadWholeNumber(QStringView text)
{
    qsizetype i = SkipSpaces(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    const QStringView rest = text.sliced(i);
    if (rest.startsWith(u'$') || rest.startsWith(u'x') || rest.startsWith(u'X'))
        return ReadHexadecimal(rest.sliced(1), negative);
    if (rest.size() >= 2 && rest[0] == u'0' && (rest[1] == u'x' || rest[1] == u'X'))
        return ReadHexadecimal(rest.sliced(2), negative);
    return ReadWholeDecimal(rest, negative);
}

} // namespace NumberText
