// The window's rules for the archer's values and the shot: how a typed time or percentage is
// read, what replaces one that cannot be used, and when a draw means "shoot". The window reads
// its boxes, hands the texts here and writes back what comes out; nothing here knows a widget.
#pragma once

#include "core/Random.h"

#include <QChar>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace DrillRules {

// A time converts to this when it cannot be read (and so does any time whose milliseconds end
// in these 32 bits); it then gets its default.
constexpr std::int32_t kUnreadableTime = -1000;
constexpr std::int32_t kDefaultPrepareTime = 5000;
constexpr std::int32_t kDefaultDrawAndAnchorTime = 3500;

constexpr std::int32_t kDefaultPercentage = 50;
// The decision draws n from 0 to 100 and shoots when the percentage is at least n, so p shoots
// with a probability of (p + 1) / 101.
constexpr std::uint32_t kDrawRange = 101;

// A value read from a box, and the text to write back into the box when the value had to be
// replaced by its default (empty when the box keeps what was typed).
struct TypedValue {
    std::int32_t value;
    std::optional<QString> repairedText;

    friend bool operator==(const TypedValue&, const TypedValue&) = default;
};

// A time typed in seconds, as milliseconds; one that converts to kUnreadableTime becomes
// defaultMilliseconds, written back as seconds under the decimal separator ("5", "3,5").
TypedValue ReadTime(QStringView text, QChar decimalSeparator, std::int32_t defaultMilliseconds);

// The shot percentage; one that cannot be read or lies outside 0 to 100 becomes 50, written back
// as "50".
TypedValue ReadPercentage(QStringView text);

// Whether a draw n (0 to 100) means shoot at this percentage (0 to 100).
bool Shoots(std::int32_t percentage, std::uint32_t draw) noexcept;

// One decision: reseeds the generator with the counter reading, draws, and applies Shoots.
bool DecideShot(std::int32_t percentage, RandomGenerator& generator, std::uint64_t counter) noexcept;

} // namespace DrillRules
