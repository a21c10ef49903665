// What the fuzz targets share: turning the fuzzer's bytes into UTF-16 text, reading
// fixed-size fields from them, and stopping with a readable report when a property fails.
#pragma once

#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace Fuzz {

// Characters that a careless reader might take for spaces, signs, digits, separators or the
// letter E: other blanks, full-width and Arabic-Indic forms, lone surrogates, and letters whose
// low byte is an ASCII character that matters (U+0130 ends in 0x30, the code of '0').
inline constexpr char16_t kLookAlikes[32] = {
    u'\u00A0',
    u'\u3000',
    u'\uFEFF',
    u'\u2212',
    u'\uFF10',
    u'\uFF19',
    u'\u0660',
    u'\u0669',
    u'\u0966',
    u'\u00B2',
    u'\u066B',
    u'\u066C',
    u'\u00B7',
    u'\uFF0C',
    u'\uFF0E',
    u'\uFF25',
    char16_t(0xD800),
    char16_t(0xDC00),
    u'\uFFFF',
    u'\u0130',
    u'\u0135',
    u'\u0139',
    u'\u012C',
    u'\u012E',
    u'\u0165',
    u'\u0145',
    u'\u0120',
    u'\u012B',
    u'\u012D',
    u'\u0124',
    u'\u0178',
    u'\u0146',
};

// One byte to one UTF-16 code unit. ASCII stays itself, so seed files read as the text they
// stand for; 0x80-0xDF land on the characters of the grammar (dense), so random bytes mostly
// build numbers; 0xE0-0xFF give the look-alikes.
inline char16_t MapByte(std::uint8_t byte, std::u16string_view dense)
{
    if (byte < 0x80)
        return byte;
    if (byte < 0xE0)
        return dense[(byte - 0x80) % dense.size()];
    return kLookAlikes[byte - 0xE0];
}

inline std::u16string MapText(const std::uint8_t* data, std::size_t size, std::u16string_view dense)
{
    std::u16string text;
    text.reserve(size);
    for (std::size_t k = 0; k < size; ++k)
        text.push_back(MapByte(data[k], dense));
    return text;
}

// The text in a heap block of exactly its length (no terminator, no small-string buffer), so
// that AddressSanitizer reports a reader that looks one character past the end.
class ExactText {
public:
    explicit ExactText(std::u16string_view text)
        : units_(text.begin(), text.end())
    {
    }
    QStringView view() const { return QStringView(units_.data(), qsizetype(units_.size())); }

private:
    std::vector<char16_t> units_;
};

// Little-endian fields from the input; past its end every byte reads as 0.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }
    std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t U16() { return std::uint16_t(U8() | (U8() << 8)); }
    std::uint32_t U32() { return U16() | (std::uint32_t(U16()) << 16); }
    std::uint64_t U64() { return U32() | (std::uint64_t(U32()) << 32); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

inline std::string Escaped(std::u16string_view text)
{
    constexpr std::size_t kShown = 240;
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text.size() > 2 * kShown && k == kShown) {
            out += "<" + std::to_string(text.size() - 2 * kShown) + " more>";
            k = text.size() - kShown;
        }
        const char16_t c = text[k];
        if (c >= 0x20 && c < 0x7F && c != u'\\') {
            out.push_back(char(c));
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", unsigned(c));
            out += buffer;
        }
    }
    return out;
}

// Prints the input (hex), the text that was read and what went wrong, then aborts, which
// libFuzzer reports as a crash and saves the input.
[[noreturn]] inline void Fail(
    const std::uint8_t* data, std::size_t size, std::u16string_view text, const std::string& what)
{
    std::fprintf(stderr, "\n*** PROPERTY FAILED: %s\n", what.c_str());
    std::fprintf(stderr, "*** text (%zu units): \"%s\"\n", text.size(), Escaped(text).c_str());
    std::fprintf(stderr, "*** input (%zu bytes, hex):", size);
    for (std::size_t k = 0; k < size && k < 512; ++k)
        std::fprintf(stderr, "%s%02x", k % 32 == 0 ? "\n    " : "", unsigned(data[k]));
    std::fprintf(stderr, "%s\n", size > 512 ? " ..." : "");
    std::abort();
}

inline std::u16string Ascii(std::string_view text)
{
    return std::u16string(text.begin(), text.end());
}

} // namespace Fuzz
