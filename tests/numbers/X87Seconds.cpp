// The reader as first written (see X87Seconds.h). Reading checks the text against the grammar
// first, then hands a canonical ASCII form ("0.<digits>e<magnitude>") to std::from_chars, which
// rounds correctly to long double and never looks at the C locale.
#include "X87Seconds.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace X87Seconds {
namespace {

using Extended = std::numeric_limits<long double>;

// The smallest normal long double is 2^kMinNormalExponent.
constexpr int kMinNormalExponent = Extended::min_exponent - 1;

// Every point where rounding to long double changes direction (the halfway points, subnormal
// ones included) is a multiple of 2^-kHalfwayFractionDigits, and so has at most that many
// decimal digits after the point. Digits further down can only break a tie.
constexpr std::int64_t kHalfwayFractionDigits = Extended::digits - kMinNormalExponent;

// A number below 10^kZeroMagnitude is under half the smallest subnormal and rounds to zero.
// 0.30103 is a hair above log10(2), which keeps the bound on the safe side.
constexpr std::int64_t kZeroMagnitude = -((kHalfwayFractionDigits * 30103 + 99999) / 100000);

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

// The decimal digits after the point of the smallest normal long double, 2^kMinNormalExponent,
// which is 5^-kMinNormalExponent / 10^-kMinNormalExponent: computed once, in base 10^9.
const std::string& SmallestNormalFraction()
{
    static const std::string digits = [] {
        constexpr std::uint32_t kLimbBase = 1'000'000'000;
        std::vector<std::uint32_t> limbs { 1 }; // least significant first
        for (int left = -kMinNormalExponent; left > 0;) {
            const int step = left < 13 ? left : 13; // 5^13 times a limb fits 64 bits
            left -= step;
            std::uint64_t factor = 1;
            for (int k = 0; k < step; ++k)
                factor *= 5;
            std::uint64_t carry = 0;
            for (std::uint32_t& limb : limbs) {
                const std::uint64_t product = limb * factor + carry;
                limb = static_cast<std::uint32_t>(product % kLimbBase);
                carry = product / kLimbBase;
            }
            while (carry != 0) {
                limbs.push_back(static_cast<std::uint32_t>(carry % kLimbBase));
                carry /= kLimbBase;
            }
        }
        std::string power;
        for (auto limb = limbs.rbegin(); limb != limbs.rend(); ++limb) {
            char block[9];
            std::uint32_t value = *limb;
            for (int k = 8; k >= 0; --k) {
                block[k] = static_cast<char>('0' + value % 10);
                value /= 10;
            }
            power.append(block, 9);
        }
        power.erase(0, power.find_first_not_of('0'));
        return std::string(static_cast<std::size_t>(-kMinNormalExponent) - power.size(), '0') + power;
    }();
    return digits;
}

std::errc ParseCanonical(const std::string& canonical, long double& value)
{
    const char* const last = canonical.data() + canonical.size();
    const auto [end, error] = std::from_chars(canonical.data(), last, value);
    return error == std::errc() && end != last ? std::errc::invalid_argument : error;
}

// A positive number below the smallest normal long double, given as its digits after the point
// (possibly ending in a tie-breaking 1). from_chars refuses to return subnormals, so round
// 2^kMinNormalExponent + value instead: in that binade the spacing of long doubles is exactly
// the spacing of the subnormals, ties to even fall the same way, and taking
// 2^kMinNormalExponent off again is exact.
std::optional<long double> ReadSubnormal(std::string fraction)
{
    const std::string& offset = SmallestNormalFraction();
    if (fraction.size() < offset.size())
        fraction.resize(offset.size(), '0');
    int carry = 0;
    for (std::size_t k = fraction.size(); k-- > 0;) {
        const int sum = (fraction[k] - '0') + (k < offset.size() ? offset[k] - '0' : 0) + carry;
        fraction[k] = static_cast<char>('0' + sum % 10);
        carry = sum / 10;
    }
    // No carry is left: both numbers are far below 1.
    long double shifted = 0;
    if (ParseCanonical("0." + fraction, shifted) != std::errc())
        return std::nullopt;
    return shifted - Extended::min();
}

std::string ToText(std::int64_t number)
{
    char buffer[24];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, end);
}

} // namespace

std::optional<long double> ReadDecimal(QStringView text, QChar decimalSeparator)
{
    const std::optional<DecimalParts> parts = SplitDecimal(text, decimalSeparator);
    if (!parts)
        return std::nullopt;

    const DecimalParts& p = *parts;
    const long double zero = p.negative ? -0.0L : 0.0L;

    // All digits, whole and fraction, as one run; the number is that run as a whole number
    // times 10^(exponent - fraction digits). Counts may be huge, but stay far inside int64.
    const std::int64_t wholeCount = p.whole.size();
    const std::int64_t digitCount = wholeCount + p.fraction.size();
    const auto digitAt = [&p, wholeCount](std::int64_t k) {
        return k < wholeCount ? p.whole[k] : p.fraction[k - wholeCount];
    };
    std::int64_t first = 0;
    while (first < digitCount && digitAt(first) == u'0')
        ++first;
    if (first == digitCount)
        return zero;

    // The number is 0.<significant digits> * 10^magnitude.
    const std::int64_t magnitude = p.exponent - p.fraction.size() + (digitCount - first);
    if (magnitude - 1 > Extended::max_exponent10) // at least 10^(max_exponent10 + 1)
        return std::nullopt;
    if (magnitude <= kZeroMagnitude)
        return zero;

    // Keep the digits down to the last decimal place where a tie can lie; of the rest only
    // whether one of them is nonzero matters, and a final 1 stands for that.
    const std::int64_t keptCount = std::min(digitCount - first, magnitude + kHalfwayFractionDigits);
    std::string digits;
    digits.reserve(static_cast<std::size_t>(keptCount) + 1);
    for (std::int64_t k = first; k < first + keptCount; ++k)
        digits.push_back(static_cast<char>(digitAt(k).unicode()));
    for (std::int64_t k = first + keptCount; k < digitCount; ++k) {
        if (digitAt(k) != u'0') {
            digits.push_back('1');
            break;
        }
    }

    long double value = 0;
    const std::errc error = ParseCanonical("0." + digits + "e" + ToText(magnitude), value);
    std::optional<long double> result;
    if (error == std::errc())
        result = value;
    else if (error == std::errc::result_out_of_range && magnitude <= 0)
        result = ReadSubnormal(std::string(static_cast<std::size_t>(-magnitude), '0') + digits);
    // Otherwise too large for long double (or from_chars could not get its C locale).
    if (result && p.negative)
        *result = -*result;
    return result;
}

std::int32_t SecondsToMilliseconds(QStringView text, QChar decimalSeparator)
{
    const long double seconds = ReadDecimal(text, decimalSeparator).value_or(-1.0L);
    const long double product = seconds * 1000.0L;
    // Truncating an out-of-range product would be undefined; the x87 gives the "integer
    // indefinite" pattern, -2^63, and so do we.
    constexpr long double kTwoTo63 = 9223372036854775808.0L;
    std::int64_t whole = std::numeric_limits<std::int64_t>::min();
    if (product >= -kTwoTo63 && product < kTwoTo63)
        whole = static_cast<std::int64_t>(product);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)));
}

} // namespace X87Seconds
