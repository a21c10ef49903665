// The seconds reader as it was first written: the typed number read with std::from_chars into
// the x87 80-bit long double, multiplied by 1000 there and truncated. It is the yardstick that
// the exact integer reader in core/NumberText.cpp is measured against, and so is kept apart
// from it, grammar included. Built only where long double is the x87 format (GCC, Clang and
// MinGW on x86 and x86-64); elsewhere it would compute other milliseconds.
#pragma once

#include <QChar>
#include <QStringView>
#include <cstdint>
#include <limits>
#include <optional>

static_assert(std::numeric_limits<long double>::digits == 64
        && std::numeric_limits<long double>::min_exponent == -16381
        && std::numeric_limits<long double>::max_exponent == 16384,
    "the x87 reader needs the x87 80-bit long double");

namespace X87Seconds {

// A decimal number in the typed-seconds grammar, correctly rounded to long double (subnormals
// included). Empty when the text cannot be read, including a number too large for long double.
std::optional<long double> ReadDecimal(QStringView text, QChar decimalSeparator);

// An unreadable text counts as -1 second; the number times 1000 in long double, truncated toward
// zero to 64 bits (-2^63 out of range), and the low 32 bits of that as a signed value.
std::int32_t SecondsToMilliseconds(QStringView text, QChar decimalSeparator);

} // namespace X87Seconds
