// Fuzzes the reader of the typed shot percentage (NumberText::ReadWholeNumber) against a
// reference written here from the reading rules alone.
//
// Input layout:
//   first byte '#'   structured mode: 4 bytes are a 32-bit value, 1 byte picks options;
//   any other first  text mode: the whole input is the text, one byte per character (MapByte).
//
// Properties:
//   P1  nothing crashes and no sanitizer fires (address, undefined, float-cast-overflow);
//   P2  (text) ReadWholeNumber accepts exactly the texts the reference accepts, with the same
//       value;
//   P3  (structured) the decimal text of any 32-bit value reads back as that value: plain, with
//       leading spaces, with "+" before a value that is not negative, with leading zeros after
//       the sign; "-" before the digits of a value that is not negative gives its negation;
//   P4  (structured) every hexadecimal form of any 32-bit pattern ("$", "x", "X", "0x", "0X";
//       upper or lower case; with leading zeros; after spaces; after "+") reads back as that
//       pattern taken as signed, and after "-" as its negation with wrap-around;
//   P5  (structured) near misses are unreadable: a trailing space, a ninth significant hex
//       digit, a prefix without digits, and a decimal value just outside the 32-bit range.
#include "FuzzSupport.h"
#include "core/NumberText.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;
};

// The reference. Where the reader checks for overflow as it goes, this one strips leading
// zeros and judges by the count of significant digits, then by the value in 64 bits.
std::optional<std::int32_t> ReferenceRead(std::u16string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    std::u16string_view rest = text.substr(i);

    int base = 10;
    for (const std::u16string_view prefix : { u"$", u"x", u"X", u"0x", u"0X" }) {
        if (rest.substr(0, prefix.size()) == prefix) {
            base = 16;
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    if (rest.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    std::size_t significant = 0;
    for (const char16_t c : rest) {
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        if (significant == 0 && digit == 0)
            continue;
        if (++significant > (base == 16 ? 8u : 10u))
            return std::nullopt;
        value = value * std::uint64_t(base) + std::uint64_t(digit);
    }
    if (base == 16) {
        const auto bits = std::uint32_t(value);
        return std::int32_t(negative ? 0u - bits : bits);
    }
    const std::int64_t signedValue = negative ? -std::int64_t(value) : std::int64_t(value);
    if (signedValue < INT32_MIN || signedValue > INT32_MAX)
        return std::nullopt;
    return std::int32_t(signedValue);
}

std::string Describe(const std::optional<std::int32_t>& v)
{
    return v ? std::to_string(*v) : std::string("unreadable");
}

void Expect(
    const Input& in, std::u16string_view text, const std::optional<std::int32_t>& expected, const char* what)
{
    const Fuzz::ExactText exact(text);
    const std::optional<std::int32_t> actual = NumberText::ReadWholeNumber(exact.view());
    if (actual != expected)
        Fuzz::Fail(in.data, in.size, text,
            std::string(what) + ": expected " + Describe(expected) + ", got " + Describe(actual));
}

std::string Hex(std::uint32_t bits, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[bits & 15]);
        bits >>= 4;
    } while (bits != 0);
    return text;
}

void StructuredCase(const Input& in)
{
    Fuzz::ByteReader bytes(in.data + 1, in.size - 1);
    const std::uint32_t bits = bytes.U32();
    const std::uint8_t options = bytes.U8();
    const auto value = std::int32_t(bits);
    const std::string spaces(options & 3, ' ');
    const std::string zeros((options >> 2) & 7, '0');
    const bool upper = (options & 0x20) != 0;
    const auto text = [](const std::string& s) { return Fuzz::Ascii(s); };

    // P3
    const std::string decimal = std::to_string(value);
    const std::string digits = value < 0 ? decimal.substr(1) : decimal;
    const std::string sign = value < 0 ? "-" : "+";
    Expect(in, text(decimal), value, "decimal text");
    Expect(in, text(spaces + decimal), value, "decimal text after spaces");
    Expect(in, text(spaces + sign + zeros + digits), value, "signed decimal text with leading zeros");
    if (value >= 0)
        Expect(in, text("-" + digits), -value, "negated decimal text");
    // P5, decimal: one step past either end of the 32-bit range, by 2^31.
    const std::int64_t outside = value >= 0 ? std::int64_t(value) + (std::int64_t { 1 } << 31)
                                            : std::int64_t(value) - (std::int64_t { 1 } << 31);
    Expect(in, text(std::to_string(outside)), std::nullopt, "decimal text outside the 32-bit range");
    Expect(in, text(decimal + " "), std::nullopt, "decimal text with a trailing space");

    // P4 and P5, hexadecimal.
    const std::string hex = Hex(bits, upper);
    const std::string eightDigits = std::string(8 - hex.size(), '0') + hex;
    const auto negated = std::int32_t(0u - bits);
    for (const char* prefix : { "$", "x", "X", "0x", "0X" }) {
        const std::string p = prefix;
        Expect(in, text(p + hex), value, "hexadecimal text");
        Expect(in, text(spaces + "+" + p + zeros + hex), value, "hexadecimal text after '+'");
        Expect(in, text(spaces + p + zeros + eightDigits), value, "hexadecimal text with leading zeros");
        Expect(in, text("-" + p + zeros + hex), negated, "hexadecimal text after '-'");
        Expect(in, text(p + "1" + eightDigits), std::nullopt, "nine significant hexadecimal digits");
        Expect(in, text(p + hex + " "), std::nullopt, "hexadecimal text with a trailing space");
        Expect(in, text(spaces + sign + p), std::nullopt, "hexadecimal prefix without digits");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Input in { data, size };
    if (size > 0 && data[0] == '#') {
        StructuredCase(in);
        return 0;
    }
    // P2. The grammar's own characters, for bytes 0x80-0xDF.
    static constexpr std::u16string_view kDense = u" +-0123456789abcdefABCDEF$xX";
    const std::u16string text = Fuzz::MapText(data, size, kDense);
    Expect(in, text, ReferenceRead(text), "reference");
    return 0;
}
