// Fuzzes the reader of typed seconds (NumberText::SecondsToMilliseconds) against a reference
// written here from the reading rules alone.
//
// The reference shares nothing with the reader but the rules: it checks the grammar with a
// small state machine, keeps every digit, and rounds with exact big-integer arithmetic
// (ExactNumbers: no from_chars, no strtold, no floating-point operation): the decimal value
// to a 64-bit significand with subnormals and overflow, then the exact product with 1000 to
// a 64-bit significand again, then truncation toward zero to 64 bits: the arithmetic of the
// x87 80-bit long double. Neither side uses a floating-point type, so the milliseconds are
// compared on any CPU, whatever its own long double.
//
// Input layout:
//   first byte '#'   structured mode, see StructuredCase below;
//   any other first  text mode: the byte picks the decimal separator (',' and '.' pick
//                    themselves) and the rest is the text, one byte per character (MapByte).
//
// Properties:
//   P1  nothing crashes and no sanitizer fires (address, undefined, float-cast-overflow);
//   P2  where the value of a text is known by construction (P5, P6), the reference reads
//       exactly that value, bit for bit, so that a slip in the reference shows up too;
//   P3  SecondsToMilliseconds gives the reference's milliseconds: -1000 for an unreadable
//       text, else the reference's truncated product, low 32 bits;
//   P4  (structured) any 32-bit n written as whole seconds, in any allowed form, converts to
//       the low 32 bits of n * 1000;
//   P5  (structured) the exact decimal expansion of any long double, in any allowed layout,
//       reads back as that long double, and converts to its milliseconds;
//   P6  (structured) the exact midpoint between two neighbouring long doubles reads as the
//       even one (or is too large), a hair above it as the upper one and a hair below it as
//       the lower one, and each converts to the milliseconds of that reading. Midpoints need
//       up to about 16,500 digits, which random text never reaches, and they are where a
//       reader that cuts digits short goes wrong;
//   P7  (structured) exponents around 500 and 5000, where the reader stops taking digits,
//       are judged as the reference judges them (P3), and the reference agrees with the
//       rule in its simplest form;
//   P8  (structured) products near and beyond 2^63 milliseconds: whole seconds give the low
//       32 bits of the exact product or 0, and texts with three decimals follow the reference.
#include "ExactNumbers.h"
#include "FuzzSupport.h"
#include "core/NumberText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Exact::Extended;
using Exact::kMaxU;
using Exact::kMinU;
using Exact::kTopBit;
using u128 = unsigned __int128;

// ----- The reference reader. -----

struct Reading {
    bool readable = false;
    bool negative = false;
    Extended value;
};

// The grammar as a state machine over the text with its outer spaces trimmed. Collects the
// digits (whole and fraction as one run), the count of fraction digits and the exponent digits.
struct Grammar {
    bool negative = false;
    std::string digits;
    std::int64_t fractionCount = 0;
    std::string exponentDigits;
    bool negativeExponent = false;
};

std::optional<Grammar> MatchGrammar(std::u16string_view text, char16_t separator)
{
    const std::size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string_view::npos)
        return std::nullopt;
    const std::size_t last = text.find_last_not_of(u' ');
    const std::u16string_view core = text.substr(first, last - first + 1);

    enum State { Start, Signed, Whole, Fraction, Letter, ExponentSign, Exponent };
    State state = Start;
    Grammar g;
    for (const char16_t c : core) {
        const bool digit = c >= u'0' && c <= u'9';
        const bool sign = c == u'+' || c == u'-';
        const bool letter = c == u'e' || c == u'E';
        if (state == Start && sign) {
            g.negative = c == u'-';
            state = Signed;
        } else if ((state == Start || state == Signed || state == Whole) && digit) {
            g.digits.push_back(char(c));
            state = Whole;
        } else if ((state == Start || state == Signed || state == Whole) && c == separator) {
            state = Fraction;
        } else if (state == Fraction && digit) {
            g.digits.push_back(char(c));
            ++g.fractionCount;
        } else if ((state == Whole || state == Fraction) && letter) {
            state = Letter;
        } else if (state == Letter && sign) {
            g.negativeExponent = c == u'-';
            state = ExponentSign;
        } else if ((state == Letter || state == ExponentSign || state == Exponent) && digit) {
            g.exponentDigits.push_back(char(c));
            state = Exponent;
        } else {
            return std::nullopt;
        }
    }
    if (state == Start || state == Signed)
        return std::nullopt;
    return g;
}

// The exponent's digits are taken while the value read so far is below 500, so every digit
// after the first one that brings it to 500 or more is left over. Leading zeros keep the value
// at 0; of the significant digits, four are fine only when the first three make less than 500.
std::optional<std::int64_t> ExponentValue(const std::string& digits, bool negative)
{
    const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
    const std::string significant = digits.substr(first);
    if (significant.size() > 4 || (significant.size() == 4 && significant.substr(0, 3) >= "500"))
        return std::nullopt;
    std::int64_t value = 0;
    for (const char d : significant)
        value = value * 10 + (d - '0');
    return negative ? -value : value;
}

Reading ReferenceRead(std::u16string_view text, char16_t separator)
{
    Reading r;
    const std::optional<Grammar> g = MatchGrammar(text, separator);
    if (!g)
        return r;
    const std::optional<std::int64_t> exponent = ExponentValue(g->exponentDigits, g->negativeExponent);
    if (!exponent)
        return r;
    r.readable = true;
    r.negative = g->negative;

    const std::size_t first = std::min(g->digits.find_first_not_of('0'), g->digits.size());
    if (first == g->digits.size())
        return r; // zero
    // The value is digits * 10^(exponent - fraction digits).
    r.value = Exact::RoundDecimal(std::string_view(g->digits).substr(first), *exponent - g->fractionCount);
    if (r.value.tooLarge)
        r.readable = false;
    return r;
}

// Milliseconds from a reading: the product with 1000 rounded once more, truncated toward zero
// to 64 bits (-2^63 when out of range, infinity included), low 32 bits.
std::int32_t ReferenceMilliseconds(const Reading& r)
{
    if (!r.readable)
        return -1000;
    std::uint64_t magnitude = 0;
    bool outOfRange = false;
    if (r.value.m != 0) {
        const Extended product = Exact::RoundToExtended(u128(r.value.m) * 1000, r.value.u, false);
        if (product.tooLarge) {
            outOfRange = true;
        } else if (product.u >= 0) {
            outOfRange = Exact::BitLength(product.m) + product.u > 63;
            if (!outOfRange)
                magnitude = product.m << product.u;
        } else {
            magnitude = -product.u >= 64 ? 0 : product.m >> -product.u;
        }
    }
    const std::uint64_t whole = outOfRange ? kTopBit : r.negative ? 0 - magnitude : magnitude;
    return std::int32_t(std::uint32_t(whole));
}

// ----- Comparing with the reader. -----

struct Bits {
    std::uint64_t significand;
    std::uint16_t signAndExponent;
    bool operator==(const Bits&) const = default;
};

// The x87 pattern of m * 2^u: biased exponent u + 16446 for normal numbers, 0 for subnormals
// and zero.
Bits BitsOf(const Extended& v, bool negative)
{
    Bits b { v.m, 0 };
    if (v.m >= kTopBit)
        b.signAndExponent = std::uint16_t(v.u + 16446);
    if (negative)
        b.signAndExponent |= 0x8000;
    return b;
}

std::string Describe(const Bits& b)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "sign/exp %04x significand %016llx", unsigned(b.signAndExponent),
        static_cast<unsigned long long>(b.significand));
    return buffer;
}

std::string Describe(const Reading& r)
{
    return r.readable ? Describe(BitsOf(r.value, r.negative)) : std::string("unreadable");
}

struct Input {
    const std::uint8_t* data;
    std::size_t size;
};

// P3 for one text against an expected reading.
void CheckReading(const Input& in, std::u16string_view text, char16_t separator, const Reading& expected,
    const char* origin)
{
    const Fuzz::ExactText exact(text);
    const std::int32_t ms = NumberText::SecondsToMilliseconds(exact.view(), QChar(separator));
    const std::int32_t expectedMs = ReferenceMilliseconds(expected);
    if (ms != expectedMs)
        Fuzz::Fail(in.data, in.size, text,
            std::string("SecondsToMilliseconds (") + origin + "), separator \""
                + Fuzz::Escaped(std::u16string_view(&separator, 1)) + "\", reading " + Describe(expected)
                + ": expected " + std::to_string(expectedMs) + ", got " + std::to_string(ms));
}

// P3 against the reference, and (P2), where the expected reading is known by construction, the
// reference against that too (so a slip in the reference shows up as well).
void CheckText(const Input& in, std::u16string_view text, char16_t separator,
    const std::optional<Reading>& known = std::nullopt)
{
    const Reading reference = ReferenceRead(text, separator);
    if (known) {
        const bool agree = reference.readable == known->readable
            && (!reference.readable
                || BitsOf(reference.value, reference.negative) == BitsOf(known->value, known->negative));
        if (!agree)
            Fuzz::Fail(in.data, in.size, text,
                "reference disagrees with the constructed value: reference " + Describe(reference)
                    + ", constructed " + Describe(*known));
    }
    CheckReading(in, text, separator, known ? *known : reference, known ? "constructed" : "reference");
}

// ----- Structured inputs. -----

constexpr char16_t kSeparators[4] = { u',', u'\u066B', u'.', u'\u00B7' };

// A nonnegative number digits * 10^-fractionCount, written out in one of the layouts the
// grammar allows, all worth the same.
std::u16string LayOut(const std::string& digits, std::int64_t fractionCount, bool negative,
    char16_t separator, Fuzz::ByteReader& options)
{
    const std::uint8_t a = options.U8();
    const std::uint8_t b = options.U8();
    const std::uint16_t shiftBits = options.U16();
    const bool useExponent = (a & 1) != 0;
    // The exponent may say up to 4999: 499 is below 500, so its fourth digit is still taken.
    const std::int64_t shift = useExponent ? std::int64_t(shiftBits % 9999) - 4999 : 0;
    const int leadingSpaces = (a >> 1) & 3;
    const int trailingSpaces = (a >> 3) & 3;
    const bool plus = (a & 0x20) != 0;
    const bool upperE = (a & 0x40) != 0;
    const bool plusExponent = (a & 0x80) != 0;
    const int exponentZeros = b & 3;
    const int mantissaZeros = (b >> 2) & 3;
    const int fractionZeros = (b >> 4) & 3;
    const bool bareSeparator = (b & 0x40) != 0; // "0,5" as ",5", "7" as "7,"

    // mantissa * 10^shift is the number: the mantissa has fractionCount + shift fraction digits.
    const std::int64_t places = fractionCount + shift;
    const auto n = std::int64_t(digits.size());
    std::string whole, fraction;
    if (places <= 0) {
        whole = digits + std::string(std::size_t(-places), '0');
    } else if (places >= n) {
        whole = bareSeparator ? "" : "0";
        fraction = std::string(std::size_t(places - n), '0') + digits;
    } else {
        whole = digits.substr(0, std::size_t(n - places));
        fraction = digits.substr(std::size_t(n - places));
    }
    whole.insert(0, std::size_t(mantissaZeros), '0');
    fraction.append(std::size_t(fractionZeros), '0');

    std::u16string text(std::size_t(leadingSpaces), u' ');
    if (negative)
        text += u'-';
    else if (plus)
        text += u'+';
    text += Fuzz::Ascii(whole);
    if (!fraction.empty() || bareSeparator || whole.empty()) {
        text += separator;
        text += Fuzz::Ascii(fraction);
    }
    if (useExponent) {
        text += upperE ? u'E' : u'e';
        text += shift < 0 ? u"-" : plusExponent ? u"+" : u"";
        text += std::u16string(std::size_t(exponentZeros), u'0');
        text += Fuzz::Ascii(std::to_string(shift < 0 ? -shift : shift));
    }
    text += std::u16string(std::size_t(trailingSpaces), u' ');
    return text;
}

// Any long double, biased toward the places that matter: subnormals and the lowest normal
// binade, the top of the range, the seconds an archer might type, the range where the
// milliseconds are neither 0 nor out of range and the neighbours of whole milliseconds in it,
// and short significands.
// The first and the last two kinds take thousands of digits and so most of the time; they
// come up one time in eight each.
Extended PickExtended(Fuzz::ByteReader& in)
{
    std::uint64_t m = in.U64();
    const std::uint16_t e = in.U16();
    const std::uint8_t kind = in.U8();
    Extended x;
    switch (kind % 8) {
    case 0:
        x.u = kMinU;
        break;
    case 1:
        x.u = kMaxU - e % 4;
        break;
    case 2:
        x.u = kMinU + e % (kMaxU - kMinU + 1);
        break;
    case 3:
    case 4:
        x.u = -90 + e % 150;
        m &= ~((std::uint64_t { 1 } << ((e >> 8) & 63)) - 1); // few significant bits
        break;
    case 5: {
        // The long double just below n / 1000 seconds, n from the input: its neighbour above and
        // the halfway point between them (P6) decide between n - 1 and n milliseconds.
        // m = n * 2^-u / 1000 rounded down, to 64 bits: long division, a bit at a time.
        const std::uint64_t n = std::max<std::uint64_t>(1, m >> (e % 64));
        std::uint64_t q = n / 1000;
        std::uint64_t remainder = n % 1000;
        for (x.u = 0; q < kTopBit; --x.u) {
            q = q << 1 | (remainder >= 500 ? 1 : 0);
            remainder = remainder * 2 % 1000;
        }
        m = q;
        break;
    }
    case 6:
        // From 10^-4 to 10^16 seconds, where every bit of both roundings shows in the
        // milliseconds: m * 2^u with u from -77 to -7.
        x.u = -77 + e % 71;
        break;
    default:
        x.u = -90 + e % 150;
        break;
    }
    if (x.u != kMinU)
        m |= kTopBit;
    x.m = m;
    return x;
}

Extended Next(Extended x)
{
    if (x.m == ~std::uint64_t { 0 }) {
        x.m = kTopBit;
        ++x.u;
        x.tooLarge = x.u > kMaxU;
    } else {
        ++x.m;
    }
    return x;
}

Reading Known(const Extended& x, bool negative)
{
    Reading r;
    r.readable = !x.tooLarge;
    r.negative = negative;
    r.value = x;
    return r;
}

// Decrements a decimal digit string that is not all zeros.
std::string Decremented(std::string digits)
{
    std::size_t k = digits.size();
    while (digits[--k] == '0')
        digits[k] = '9';
    --digits[k];
    return digits;
}

void StructuredCase(const Input& in)
{
    Fuzz::ByteReader bytes(in.data + 1, in.size - 1);
    // The byte after '#' holds four fields: the case, the separator, the sign and, for
    // midpoints, which side.
    const std::uint8_t mode = bytes.U8();
    const char16_t separator = kSeparators[mode / 5 % 4];
    const bool negative = mode / 20 % 2 != 0;
    const int side = mode / 40 % 3;
    switch (mode % 5) {
    case 0: {
        // P4: whole seconds. n * 1000 always fits 64 bits; its low 32 bits are the answer.
        const auto n = std::int32_t(bytes.U32());
        const std::uint8_t options = bytes.U8();
        const std::string decimal = std::to_string(n);
        const std::string digits = n < 0 ? decimal.substr(1) : decimal;
        const std::string sign = n < 0 ? "-" : "+";
        const std::u16string sep(1, separator);
        const std::u16string spaces(std::size_t(options & 3), u' ');
        const std::u16string forms[] = {
            Fuzz::Ascii(decimal),
            spaces + Fuzz::Ascii(decimal) + spaces,
            Fuzz::Ascii(sign + digits),
            Fuzz::Ascii(sign + "00" + digits),
            Fuzz::Ascii(decimal) + sep,
            Fuzz::Ascii(decimal) + sep + u"000",
            Fuzz::Ascii(decimal) + u"e",
            Fuzz::Ascii(decimal) + u"0E-1",
            Fuzz::Ascii(sign) + sep + Fuzz::Ascii(digits) + u"e+"
                + Fuzz::Ascii(std::to_string(digits.size())),
        };
        const auto expectedMs = std::int32_t(std::uint32_t(std::uint64_t(std::int64_t(n) * 1000)));
        for (const std::u16string& text : forms) {
            const Fuzz::ExactText exact(text);
            const std::int32_t ms = NumberText::SecondsToMilliseconds(exact.view(), QChar(separator));
            if (ms != expectedMs)
                Fuzz::Fail(in.data, in.size, text,
                    "whole seconds " + std::to_string(n) + ": expected " + std::to_string(expectedMs)
                        + " ms, got " + std::to_string(ms));
            CheckText(in, text, separator);
        }
        // Near misses: a character that only looks like part of a number, in place of a digit,
        // after the separator or as the exponent. The reference judges them (it takes ASCII
        // digits only); they catch a reader that asks Unicode whether a character is a digit
        // or cuts a character down to its low byte.
        const std::u16string lookAlike(1, Fuzz::kLookAlikes[options >> 3]);
        std::u16string replaced = Fuzz::Ascii(decimal);
        replaced.replace(std::size_t(options & 3) % replaced.size(), 1, lookAlike);
        const std::u16string nearMisses[] = {
            replaced,
            Fuzz::Ascii(decimal) + sep + lookAlike,
            Fuzz::Ascii(decimal) + u"e-" + lookAlike,
            lookAlike + Fuzz::Ascii(decimal),
        };
        for (const std::u16string& text : nearMisses)
            CheckText(in, text, separator);
        break;
    }
    case 1: {
        // P5: the exact expansion of x reads back as x.
        const Extended x = PickExtended(bytes);
        const std::string digits = Exact::ExactDigits(x.m, x.u);
        const std::u16string text = LayOut(digits, x.u >= 0 ? 0 : -x.u, negative, separator, bytes);
        CheckText(in, text, separator, Known(x, negative));
        break;
    }
    case 2: {
        // P6: the midpoint (2m + 1) * 2^(u - 1) between x and the next long double up, exactly,
        // or moved by 10^-4 of its last place, far less than half a step either way.
        const Extended x = PickExtended(bytes);
        const Extended next = Next(x);
        const std::int64_t power = std::int64_t(x.u) - 1;
        std::string digits = Exact::ExactDigits(2 * u128(x.m) + 1, power);
        std::int64_t fractionCount = power >= 0 ? 0 : -power;
        Extended expected;
        switch (side) {
        case 0:
            expected = x.m % 2 == 0 ? x : next;
            break;
        case 1:
            digits += "0001";
            fractionCount += 4;
            expected = next;
            break;
        default:
            digits = Decremented(digits) + "9999";
            fractionCount += 4;
            expected = x;
            break;
        }
        const std::u16string text = LayOut(digits, fractionCount, negative, separator, bytes);
        CheckText(in, text, separator, Known(expected, negative));
        break;
    }
    case 3: {
        // P7: exponents near the point where the reader stops taking digits. "0,<zeros>d" with
        // an exponent within 10 of 0, 500 or 5000 (or anywhere below 100000), written with up to
        // three leading zeros.
        const std::uint16_t zeros = bytes.U16();
        const std::uint8_t digit = bytes.U8();
        const std::uint16_t pick = bytes.U16();
        const std::uint8_t options = bytes.U8();
        static constexpr int kEdges[] = { 0, 500, 5000 };
        int exponent = kEdges[pick % 3] + int(pick / 3 % 21) - 10;
        if (options & 0x80)
            exponent = (int(pick) + (options & 1) * 65536) % 100000;
        exponent = exponent < 0 ? -exponent : exponent;
        const bool negativeExponent = (options & 2) != 0;
        std::u16string text = negative ? u"-0" : u"0";
        text += separator;
        text += std::u16string(std::size_t(zeros % 5001), u'0');
        text += char16_t(u'0' + digit % 10);
        text += (options & 4) ? u'E' : u'e';
        text += negativeExponent ? u"-" : (options & 8) ? u"+" : u"";
        text += std::u16string(std::size_t((options >> 4) & 3), u'0');
        text += Fuzz::Ascii(std::to_string(exponent));
        CheckText(in, text, separator);

        // The reference against the rule in its simplest form: the exponent's digits are all
        // taken exactly when they are worth less than 5000 (the digits before the last one are
        // then worth less than 500), and any digit left over spoils the text.
        const bool readable = ReferenceRead(text, separator).readable;
        const std::int64_t magnitude = (negativeExponent ? -exponent : exponent) - zeros % 5001;
        if (exponent >= 5000 ? readable : !readable && (digit % 10 == 0 || magnitude < 4900))
            Fuzz::Fail(in.data, in.size, text, "reference misjudges the exponent");
        break;
    }
    default: {
        // P8: millisecond counts near the ends of the 64-bit range, where the product leaves
        // it, and anywhere else: the count written as seconds with three decimals is judged
        // by the reference (P3). As whole seconds, q * 1000 is exact in long double for
        // every q below 2^64 / 1000, so it gives its low 32 bits when it lies below 2^63 in
        // size and 0 (the low bits of -2^63) otherwise.
        const std::uint64_t raw = bytes.U64();
        const std::uint8_t options = bytes.U8();
        const u128 count = (options & 1) ? (u128(1) << 63) + u128(raw % 64) - 32 : u128(raw);
        const std::uint64_t seconds = std::uint64_t(count / 1000);
        const auto thousandths = unsigned(count % 1000);
        const std::string sign = negative ? "-" : "";
        char fraction[4];
        std::snprintf(fraction, sizeof fraction, "%03u", thousandths);
        const std::u16string whole = Fuzz::Ascii(sign + std::to_string(seconds));
        CheckText(in, whole + separator + Fuzz::Ascii(fraction), separator);

        const u128 product = u128(seconds) * 1000;
        const std::uint64_t bits = product < (u128(1) << 63) ? std::uint64_t(product) : kTopBit;
        const auto expected = std::int32_t(std::uint32_t(negative ? 0 - bits : bits));
        const Fuzz::ExactText exact(whole);
        const std::int32_t ms = NumberText::SecondsToMilliseconds(exact.view(), QChar(separator));
        if (ms != expected)
            Fuzz::Fail(in.data, in.size, whole,
                "whole seconds: expected " + std::to_string(expected) + " ms, got " + std::to_string(ms));
        CheckText(in, whole, separator);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const Input in { data, size };
    if (data[0] == '#') {
        StructuredCase(in);
        return 0;
    }
    // The grammar's own characters, the other common decimal marks included.
    static constexpr std::u16string_view kDense = u" +-0123456789,.eE\u066B\u00B7";
    const char16_t separator = kSeparators[data[0] % 4];
    const std::u16string text = Fuzz::MapText(data + 1, size - 1, kDense);
    CheckText(in, text, separator);
    return 0;
}
