#include "core/DrillRules.h"

#include "core/NumberText.h"

namespace DrillRules {

TypedValue ReadTime(QStringView text, QChar decimalSeparator, std::int32_t defaultMilliseconds)
{
    const std::int32_t milliseconds = NumberText::SecondsToMilliseconds(text, decimalSeparator);
    if (milliseconds != kUnreadableTime)
        return { milliseconds, std::nullopt };
    return { defaultMilliseconds, NumberText::FormatDecimal(defaultMilliseconds / 1000.0, decimalSeparator) };
}

TypedValue ReadPercentage(QStringView text)
{
    const std::int32_t percentage = NumberText::ReadWholeNumber(text).value_or(-1);
    if (percentage < 0 || percentage > 100)
        return { kDefaultPercentage, QString::number(kDefaultPercentage) };
    return { percentage, std::nullopt };
}

bool Shoots(std::int32_t percentage, std::uint32_t draw) noexcept
{
    return static_cast<std::uint32_t>(percentage) >= draw;
}

bool DecideShot(std::int32_t percentage, RandomGenerator& generator, std::uint64_t counter) noexcept
{
    generator.ReseedWith(counter);
    return Shoots(percentage, generator.Draw(kDrawRange));
}

} // namespace DrillRules
