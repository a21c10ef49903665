// The program's own conversions between text and numbers. They never call a locale-dependent
// C library function: Qt sets the C locale from the environment, so strtod and friends would
// read a different decimal mark from the one the archer's regional settings give us.
#pragma once

#include <QChar>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace NumberText {

// Seconds typed by the archer to whole milliseconds. The text is a decimal number: leading
// spaces, one optional sign, digits with at most one decimalSeparator, an optional exponent (E
// or e, optional sign, digits taken one by one while the exponent read so far is below 500),
// trailing spaces, nothing else. An unreadable text, or a number too large for the x87 80-bit
// long double, counts as -1 second. The number is rounded to a 64-bit binary significand, times
// 1000 rounded again (as x87 extended precision computes it), truncated toward zero to 64 bits
// (a product outside that range gives -2^63), and the low 32 bits of that as a signed value.
// Computed in exact integer arithmetic: the same on every CPU and with every compiler.
std::int32_t SecondsToMilliseconds(QStringView text, QChar decimalSeparator);

// The shortest ordinary decimal text of value with at most 15 significant digits, with
// decimalSeparator between the whole part and the fraction and no thousands separator.
QString FormatDecimal(double value, QChar decimalSeparator);

// A whole number: leading spaces, one optional sign, then either a hexadecimal form ("$", "x",
// "X", "0x" or "0X" followed by 1 to 8 significant hex digits, any 32-bit pattern taken as
// signed, negated after "-") or decimal digits within the signed 32-bit range. Nothing may
// follow the digits. Empty when the text cannot be read.
std::optional<std::int32_t> ReadWholeNumber(QStringView text);

} // namespace NumberText
